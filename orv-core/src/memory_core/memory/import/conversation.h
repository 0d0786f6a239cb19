// The conversation records of the importers, under the import namespace:
// the chat-export and captured-chat readers fill them, the gateway store
// writes them.
#pragma once

#include "gateway_store/imported_conversation.h"

namespace orv::memory::import {

using gateway_store::ImportedConversation;
using gateway_store::ImportedMessage;

}  // namespace orv::memory::import
