// The word lists the keyword query builder widens and trims with: English
// stop words and the family, pet and partner topic groups.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orv::memory::search {

// True for one of the stop words, ignoring ASCII case.
bool is_stop_word(std::string_view word);

struct TopicGroup {
  std::string topic;
  std::vector<std::string> members;
};

// child, pet, spouse, in that order.
std::vector<TopicGroup> topic_groups();

}  // namespace orv::memory::search
