// The deployment addresses, set at configure time (QS_RELEASE_REPOSITORY_PAGE and
// QS_RELEASE_MIRROR_ORIGIN in CMake).
#include "app/updates/release.h"
#include "shared/protocol/json.h"

namespace qs::app::updates {

std::u16string_view repository_page() {
  static const std::u16string page = shared::protocol::utf16(QS_RELEASE_REPOSITORY_PAGE);
  return page;
}

std::u16string_view mirror_origin() {
  static const std::u16string origin = shared::protocol::utf16(QS_RELEASE_MIRROR_ORIGIN);
  return origin;
}

}  // namespace qs::app::updates
