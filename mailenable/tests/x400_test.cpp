// The DDE side of the X.400 kind: waiting for the program, the user's way
// out, and bounded command transactions.
#include <chrono>

#include "mailtest.h"
#include "platform/responder.h"

namespace {

class X400Test : public MailTest {
  protected:
    int send_one() {
        WSMI_RECIP to{1, const_cast<char*>("ann@example")};
        return WsmiSendMail(nullptr, WSMI_KIND_X400, 0, nullptr, nullptr, "s", "n", "", 1, &to);
    }
    static double seconds_since(std::chrono::steady_clock::time_point t) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    }
};

TEST_F(X400Test, AProgramThatStartsSlowlyIsWaitedFor) {
    ini(x400_ini());
    setenv("X400MAIL_START_MS", "700", 1);
    in_child([&] {
        platform::ScriptedResponder ui;
        int kind = 0;
        WsmiInit(&kind, 0, 0);
        EXPECT_EQ(WSMI_OK, send_one());
        EXPECT_TRUE(ui.shown.empty());
        EXPECT_EQ(1u, drop().size());
    });
}

TEST_F(X400Test, TheUserEndsTheWaitForAProgramThatNeverAnswers) {
    // A program that starts and ends without offering the conversation.
    ini("[X400MAIL]\nExecutable=/bin/true\n");
    in_child([&] {
        platform::ScriptedResponder ui;
        ui.answer(IDRETRY);
        ui.answer(IDCANCEL);
        int kind = 0;
        WsmiInit(&kind, 0, 0);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(WSMI_FAILURE, send_one());
        EXPECT_EQ(2u, ui.shown.size());
        EXPECT_EQ(0u, ui.unanswered);
        EXPECT_GE(seconds_since(t0), 3.9); // two waits before each question
        EXPECT_EQ(WSMI_FAILURE, WsmiStartSendMessage(nullptr, kind));
        EXPECT_EQ(3u, ui.shown.size()); // no script left: the default answer is Cancel
        EXPECT_EQ(1u, ui.unanswered);
    });
}

TEST_F(X400Test, CommandsTimeOutAfterTwoSeconds) {
    ini(x400_ini());
    setenv("X400MAIL_DELAY_MS", "3000", 1);
    in_child([&] {
        int kind = 0;
        WsmiInit(&kind, 0, 0);
        ASSERT_EQ(WSMI_OK, WsmiStartSendMessage(nullptr, kind)); // connecting is not timed
        WSMI_RECIP to{1, const_cast<char*>("ann@example")};
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(WSMI_FAILURE,
                  WsmiSendMessage(nullptr, kind, 0, nullptr, nullptr, "s", "n", "", 1, &to));
        double took = seconds_since(t0);
        EXPECT_GE(took, 1.9);
        EXPECT_LT(took, 3.9); // the first command gave up and no other was sent
        WsmiEndSendMessage(nullptr, kind);
        EXPECT_EQ(0u, drop().size());
    });
}

} // namespace
