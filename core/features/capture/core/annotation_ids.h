// The ids of a document's annotations, for a holder that keeps one document across commands (an
// image session), so that an add need not read every annotation to learn whether its id is new.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "shared/protocol/json.h"

namespace qs::features::capture::core {

class AnnotationIds {
 public:
  // The ids of every annotation of the list (an annotation without a text "id" has none).
  void rebuild(const shared::protocol::Array &annotations);
  // Counts in, or out, the ids of the annotations from index `from` to the end of the list.
  void add_from(const shared::protocol::Array &annotations, size_t from);
  void remove_from(const shared::protocol::Array &annotations, size_t from);
  void remove(std::u16string_view id);

  bool contains(std::u16string_view id) const { return counts_.find(id) != counts_.end(); }
  size_t size() const { return counts_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::u16string_view id) const noexcept { return std::hash<std::u16string_view>()(id); }
  };
  void add(std::u16string_view id);

  // A document read from elsewhere may repeat an id; each id is counted.
  std::unordered_map<std::u16string, uint32_t, Hash, std::equal_to<>> counts_;
};

}  // namespace qs::features::capture::core
