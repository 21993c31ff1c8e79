// The first project of a session that opens without a schema-2 document: the whole source for a
// fresh recording, or the kept parts of a legacy (schema 1) draft laid back to back.
#pragma once

#include <cstdint>

#include "features/video_editor/core/project.h"
#include "shared/protocol/json.h"
#include "shared/protocol/result.h"

namespace qs::features::video_editor::core {

struct InitialProject {
  Project project;
  int64_t next_id = 0;
};

// legacy is the legacy document object, or nullptr for a new project. The revision is 0.
shared::protocol::Result<InitialProject> make_initial(const SourceMetadata &source,
                                                      const shared::protocol::Value *legacy);

}  // namespace qs::features::video_editor::core
