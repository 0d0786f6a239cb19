// The family, pet and partner topic groups the keyword query builder widens
// with (the stop words are in memory/search_terms.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orv::memory::search {

struct TopicGroup {
  std::string topic;
  std::vector<std::string> members;
};

// child, pet, spouse, in that order.
std::vector<TopicGroup> topic_groups();

}  // namespace orv::memory::search
