// A field owner without a core, for the test driver and the unit tests: it applies every edit
// made against its current version to its copy of the field (text, selection, composition and
// a small undo history), raises "version" once per accepted edit, cuts "raw" to a maximum
// length when one is set, and hands the new description back to its text input.
#pragma once

#include <QPointer>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"

class QSSharedTextInputView;

class QSScriptedFieldOwner {
 public:
  explicit QSScriptedFieldOwner(QSSharedTextInputView *input);

  // Installs itself as the input's onEdit.
  void attach();
  // A negative length keeps every text whole.
  void setMaxLength(int length) { maxLength_ = length; }
  // Hands the description to the input as is; the owner adopts it when the input accepts it.
  bool applyDescription(const qs::platform::Json &description);
  const qs::platform::Json &field() const { return field_; }
  // Every field event the input sent, in order.
  const qs::platform::JsonArray &edits() const { return edits_; }

  bool handle(const qs::platform::Json &fieldEvent);

 private:
  struct State {
    std::u16string text;
    qs::platform::Json selection;
  };
  State current() const;
  void publish(const State &state, std::optional<std::pair<int, int>> marked);

  QPointer<QSSharedTextInputView> input_;
  qs::platform::Json field_;
  int maxLength_ = -1;
  qs::platform::JsonArray edits_;
  std::vector<State> undo_, redo_;
  std::optional<State> base_;  // the state before an open composition
};
