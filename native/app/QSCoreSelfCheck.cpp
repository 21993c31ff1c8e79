/*
 * Creates a 320 × 200 document through the core's image_create, adds one text annotation carrying
 * kQSSelfCheckLabel with image_apply, and checks the reply that comes back.
 */
#include "native/app/QSCoreSelfCheck.h"

#include "native/app/QSCoreText.h"

using namespace qs::platform;

const QString kQSSelfCheckLabel = QStringLiteral("Quobi Snap 核心已连接，原生状态正常 ✅");

Json QSRunCoreSelfCheck() {
  auto created = QSCallCoreJSON(image_create, Json(JsonObject{{u"width", Json(320)}, {u"height", Json(200)}}));
  // Success needs a boolean ok that is true; a reply that is not JSON, lacks ok or has a
  // non-boolean ok fails here.
  const Json *ok = created ? created->find(u"ok") : nullptr;
  if (!ok || !ok->is_bool() || !ok->as_bool()) {
    // The failure report carries the whole reply when it is a JSON object, otherwise an empty
    // object (for example when the reply did not parse).
    Json error = created && created->is_object() ? *created : Json(JsonObject());
    return Json(JsonObject{{u"passed", Json(false)}, {u"error", error}});
  }
  const Json *document = created->find(u"document");
  Json annotation(JsonObject{{u"id", json("native-state-check")},
                             {u"type", json("text")},
                             {u"x", Json(20)},
                             {u"y", Json(20)},
                             {u"width", Json(250)},
                             {u"height", Json(40)},
                             {u"text", json(kQSSelfCheckLabel)},
                             {u"color", json("#3478f6")},
                             {u"opacity", Json(1)},
                             {u"stroke", Json(3)},
                             {u"fontSize", Json(18)}});
  // expectedRevision 0 matches the freshly created document; a missing document is sent as a null
  // value and left for the core to refuse.
  Json request(JsonObject{
      {u"document", document ? *document : Json()},
      {u"expectedRevision", Json(0)},
      {u"command", Json(JsonObject{{u"type", json("add")}, {u"annotations", Json(JsonArray{annotation})}})}});
  auto applied = QSCallCoreJSON(image_apply, request);
  const Json *appliedDocument = applied ? applied->find(u"document") : nullptr;
  bool passed = false;
  if (applied && appliedDocument && appliedDocument->is_object()) {
    const Json *appliedOk = applied->find(u"ok");
    const Json *revision = appliedDocument->find(u"revision");
    const Json *annotations = appliedDocument->find(u"annotations");
    // Passing needs ok true, revision exactly 1 after the single add, exactly one annotation, and
    // that annotation's text equal to the label.
    passed = appliedOk && appliedOk->as_bool() && revision && revision->is_number() && revision->as_number() == 1 &&
             annotations && annotations->is_array() && annotations->as_array().size() == 1 &&
             stringOf(annotations->as_array()[0], u"text") == kQSSelfCheckLabel;
  }
  // The document is reported even when the check fails, or an empty object when the reply carried
  // none.
  return Json(JsonObject{{u"passed", Json(passed)},
                         {u"exportsCalled", Json(JsonArray{json("image_create"), json("image_apply")})},
                         {u"document", appliedDocument && appliedDocument->is_object() ? *appliedDocument : Json(JsonObject())}});
}
