// PathText: the fixed text of a translated path, changed in place.
#include "host/hostpath.h"

#include <cstring>
#include <ostream>

namespace host {

// Edits a path inside its fixed buffer; each change rewrites the NUL at the new size.
bool PathText::Append(std::string_view text) {
  // Compared by subtraction, which cannot wrap since size_ never exceeds Capacity: 250 bytes take
  // 5 more, not 6.
  if (text.size() > Capacity - size_) return false;
  std::memcpy(text_ + size_, text.data(), text.size());
  size_ += text.size();
  text_[size_] = '\0';
  return true;
}

void PathText::Truncate(std::size_t size) {
  if (size >= size_) return;
  size_ = size;
  text_[size_] = '\0';
}

void PathText::DropFront(std::size_t count) {
  if (count >= size_) {
    clear();
    return;
  }
  // The two ranges may overlap, hence memmove.
  std::memmove(text_, text_ + count, size_ - count);
  size_ -= count;
  text_[size_] = '\0';
}

std::ostream& operator<<(std::ostream& out, const PathText& text) {
  return out << std::string_view(text);
}

}  // namespace host
