// The user-interface responder: where message boxes go, since there is no
// screen. One responder serves the process at a time.
//
// - The default is the terminal responder: it writes the box to standard error
//   and reads the answer from standard input when that is a terminal; without a
//   terminal it answers with the box's default button (nothing ever blocks).
// - Tests install a ScriptedResponder: it answers from a queue, records every
//   box it was shown, and answers with the default button (counting it as
//   unanswered) when the queue is empty.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/user.h"

namespace platform {

struct MessageBoxRequest {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
};

class UiResponder {
  public:
    virtual ~UiResponder() = default;
    virtual int message_box(const MessageBoxRequest& box) = 0;
};

// Installs a responder (null: the terminal one again); returns the previous one.
// The caller keeps ownership.
OC_EXPORT UiResponder* set_ui_responder(UiResponder* responder);
OC_EXPORT UiResponder* ui_responder();

// The answer of the box's default button (MB_DEFBUTTONn of its button set).
OC_EXPORT int default_button(UINT type);

class ScriptedResponder : public UiResponder {
  public:
    ScriptedResponder() { previous_ = set_ui_responder(this); }
    ~ScriptedResponder() override { set_ui_responder(previous_); }
    ScriptedResponder(const ScriptedResponder&) = delete;
    ScriptedResponder& operator=(const ScriptedResponder&) = delete;

    void answer(int id) { answers_.push_back(id); }
    int message_box(const MessageBoxRequest& box) override {
        shown.push_back(box);
        if (answers_.empty()) {
            ++unanswered;
            return default_button(box.type);
        }
        int id = answers_.front();
        answers_.pop_front();
        return id;
    }

    std::vector<MessageBoxRequest> shown;
    size_t unanswered = 0;

  private:
    std::deque<int> answers_;
    UiResponder* previous_;
};

} // namespace platform
