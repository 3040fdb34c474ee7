// Sending through each mail kind to the stand-in mail systems' mail drop.
#include <chrono>

#include "mailtest.h"
#include "platform/module.h"

namespace {

// Drives the send calls and compares what they return with what the mail systems wrote to the
// drop. A row of kKinds holds what one mail system should record, and the loops run the same
// sample through each row. Most work happens inside in_child lambdas, where a test starts the
// library, sends, and reads the drop back. send_sample leaves its two file paths in the fixture
// for expect_sample, so it has to run first. Environment settings and the ini are put in place
// before in_child, and the drop is emptied between loop rounds so that message counts start from
// zero.
struct Kind {
    int kind;
    const char* system;
    const char* words[4]; // how the system names classes 0 to 3
    // The two modes tell the forms apart in the drop: the X.400 submit starts with 1 for a
    // one-shot send and 0 in a session, the CMC flags differ by 1 (50331649 against 50331648) and
    // the MAPI flags by 8 (9 against 1).
    const char* oneShotMode;
    const char* sessionMode;
};

// The MAPI and Office rows expect the same words and modes and differ in the system name, which
// shows which library took the message.
const Kind kKinds[] = {
    {WSMI_KIND_X400, "X400MAIL", {"", "TO", "CC", "BCC"}, "submit=1,2", "submit=0,2"},
    {WSMI_KIND_CMC, "CMC32", {"ORIGINATOR", "TO", "CC", "BCC"}, "flags=50331649", "flags=50331648"},
    {WSMI_KIND_MAPI, "MAPI32", {"ORIG", "TO", "CC", "BCC"}, "flags=9 session", "flags=1 session"},
    {WSMI_KIND_OFFICE,
     "TYMAPI32",
     {"ORIG", "TO", "CC", "BCC"},
     "flags=9 session",
     "flags=1 session"},
};

class SendTest : public MailTest {
  protected:
    void SetUp() override {
        MailTest::SetUp();
        ini(x400_ini()); // detection finds the X.400 program; other kinds are passed directly
    }
    // Sends one message with every kind of recipient and two attachments, the
    // second a temporary copy; returns the send's result.
    int send_sample(int kind, bool session, const std::string& subject) {
        // Both files are written anew on each call, because a successful send removes the second
        // one and the next send in a session needs it again.
        keep_ = file("report.txt", "kept contents");
        temp_ = file("copy.tmp", "temporary contents");
        // The last member is 1 for the temporary copy and 0 for the file to keep; expect_sample
        // checks that this alone decides which one is gone afterwards.
        WSMI_FILE files[2] = {
            {keep_.data(), const_cast<char*>("Report.txt"), 0, 0},
            {temp_.data(), const_cast<char*>("Draft.doc"), 0, 1},
        };
        // The originator, class 0, comes last on purpose: the drop must keep the order given here,
        // not sort by class.
        WSMI_RECIP recips[4] = {
            {1, const_cast<char*>("ann@example")},
            {2, const_cast<char*>("bob@example")},
            {3, const_cast<char*>("cid@example")},
            {0, const_cast<char*>("me@example")},
        };
        // Both calls take the same arguments, so one pointer serves for either form. The session
        // form needs a WsmiStartSendMessage for the same kind beforehand.
        auto fn = session ? WsmiSendMessage : WsmiSendMail;
        return fn(nullptr, kind, 2, files, nullptr, subject.c_str(), "Line one\nLine two", "", 4,
                  recips);
    }
    void expect_sample(const maildrop::Message& m, const Kind& k, const std::string& subject,
                       bool session) {
        EXPECT_EQ(k.system, m.system);
        EXPECT_EQ(session ? k.sessionMode : k.oneShotMode, m.mode);
        EXPECT_EQ(subject, m.subject);
        EXPECT_EQ("Line one\nLine two", m.note);
        // Pairs follow the order of recips in send_sample, so the words are taken as 1, 2, 3, 0.
        // Comparing whole vectors also catches a missing, extra or reordered recipient.
        std::vector<std::pair<std::string, std::string>> want = {{k.words[1], "ann@example"},
                                                                 {k.words[2], "bob@example"},
                                                                 {k.words[3], "cid@example"},
                                                                 {k.words[0], "me@example"}};
        EXPECT_EQ(want, m.recipients);
        // ASSERT rather than EXPECT, since the lines below index both attachments and would read
        // past the end of a shorter vector.
        ASSERT_EQ(2u, m.attachments.size());
        EXPECT_EQ("kept contents", m.attachments[0].contents);
        EXPECT_EQ("temporary contents", m.attachments[1].contents);
        // The X.400 Attach_File command carries the path but no title, so there is no title to
        // compare for that kind.
        if (k.kind != WSMI_KIND_X400) {
            EXPECT_EQ("Report.txt", m.attachments[0].title);
            EXPECT_EQ("Draft.doc", m.attachments[1].title);
        }
        EXPECT_TRUE(exists(keep_));
        EXPECT_FALSE(exists(temp_)) << "the temporary copy is removed after sending";
    }
    // Paths from the latest send_sample. After two sends in a session they name the second send's
    // files, which have the same paths as the first's.
    std::string keep_, temp_;
};

TEST_F(SendTest, EachKindDeliversOneShot) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.system);
        in_child([&] {
            // Receives the kind that detection finds. The sends below use the table's kind
            // instead, so one ini serves for all rows.
            int kind = 0;
            WsmiInit(&kind, 0, 0);
            EXPECT_EQ(WSMI_OK, send_sample(k.kind, false, "Figures"));
            auto msgs = drop();
            // A failed ASSERT in the lambda leaves only the lambda, so the loop still reaches the
            // clean-up and the next kind.
            ASSERT_EQ(1u, msgs.size());
            expect_sample(msgs[0], k, "Figures", false);
            WsmiTerminate(0, 0);
        });
        // Without this the next kind would find this kind's message too, and its count of 1 would
        // fail. The shell expands the star.
        std::system(("rm -rf " + drop_ + "/*").c_str());
    }
}

TEST_F(SendTest, EachKindDeliversInASession) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.system);
        in_child([&] {
            int kind = 0;
            WsmiInit(&kind, 0, 0);
            ASSERT_EQ(WSMI_OK, WsmiStartSendMessage(nullptr, k.kind));
            EXPECT_EQ(WSMI_OK, send_sample(k.kind, true, "First"));
            EXPECT_EQ(WSMI_OK, send_sample(k.kind, true, "Second"));
            EXPECT_EQ(WSMI_OK, WsmiEndSendMessage(nullptr, k.kind));
            // The drop is read after the session has ended, so the test makes no claim about when
            // within a session a message arrives.
            auto msgs = drop();
            ASSERT_EQ(2u, msgs.size());
            expect_sample(msgs[0], k, "First", true);
            expect_sample(msgs[1], k, "Second", true);
            // After the session ends, sends in it fail.
            EXPECT_EQ(WSMI_FAILURE, send_sample(k.kind, true, "Third"));
            WsmiTerminate(0, 0);
        });
        std::system(("rm -rf " + drop_ + "/*").c_str());
    }
}

TEST_F(SendTest, QuotesInX400TextsAreEscapedAndCannotStartCommands) {
    in_child([&] {
        int kind = 0;
        WsmiInit(&kind, 0, 0);
        ASSERT_EQ(WSMI_KIND_X400, kind);
        // Unescaped, the first quote and bracket would close Add_Recipient early, and the rest
        // would run as a submit and a second recipient. The text has four quotes, and each must
        // reach the program with a backslash in front.
        std::string injected = "evil\")][Submit_Message(1,2)][Add_Recipient(\"TO\",\"x";
        std::string path = file("odd \"name\".txt", "odd");
        WSMI_FILE f{path.data(), const_cast<char*>("odd"), 0, 0};
        WSMI_RECIP r[2] = {{1, injected.data()}, {0, const_cast<char*>("me@example")}};
        EXPECT_EQ(WSMI_OK, WsmiSendMail(nullptr, kind, 1, &f, nullptr, "say \"hi\"", "", "", 2, r));
        auto log = x400_log();
        // The whole log is compared, so the order counts as well: create, subject, recipients,
        // attachment, submit. The hostile recipient must stay one entry, and the quotes in the
        // file's path are escaped like those in the texts.
        std::vector<std::string> want = {
            "[Create_Message]",
            "[Add_Subject(\"say \\\"hi\\\"\")]",
            "[Add_Recipient(\"TO\",\"evil\\\")][Submit_Message(1,2)][Add_Recipient(\\\"TO\\\","
            "\\\"x\")]",
            "[Add_Recipient(\"\",\"me@example\")]",
            "[Attach_File(\"" + dir_ + "/odd \\\"name\\\".txt\",\"QL6\",0)]",
            "[Submit_Message(1,2)]",
        };
        EXPECT_EQ(want, log);
        auto msgs = drop();
        ASSERT_EQ(1u, msgs.size());
        EXPECT_EQ("say \"hi\"", msgs[0].subject);
        // The other half of the round trip: once the program has read the command, the recipient
        // is the original text again, without the added backslashes.
        std::vector<std::pair<std::string, std::string>> recips = {{"TO", injected},
                                                                   {"", "me@example"}};
        EXPECT_EQ(recips, msgs[0].recipients);
        ASSERT_EQ(1u, msgs[0].attachments.size());
        EXPECT_EQ("odd", msgs[0].attachments[0].contents);
        WsmiTerminate(0, 0);
    });
}

TEST_F(SendTest, SimpleMapiNotesUpTo32764Characters) {
    for (int kind : {WSMI_KIND_MAPI, WSMI_KIND_OFFICE}) {
        SCOPED_TRACE(kind);
        // No WsmiInit here: the kind is passed directly, and sends are expected to work without
        // it.
        in_child([&] {
            WSMI_RECIP to{1, const_cast<char*>("ann@example")};
            // The two sides of the limit: a note of exactly WSMI_MAX_NOTE characters must arrive
            // whole, and one character more is refused, not shortened.
            std::string longest(WSMI_MAX_NOTE, 'n');
            std::string tooLong(WSMI_MAX_NOTE + 1, 'n');
            std::string temp = file("t.tmp", "t");
            WSMI_FILE f{temp.data(), const_cast<char*>("t"), 0, 1};
            EXPECT_EQ(WSMI_NOTE_TOO_LONG, WsmiSendMail(nullptr, kind, 1, &f, nullptr, "s",
                                                       tooLong.c_str(), "", 1, &to));
            EXPECT_TRUE(exists(temp)) << "nothing was sent, so nothing is removed";
            EXPECT_EQ(0u, drop().size());
            ASSERT_EQ(WSMI_OK, WsmiStartSendMessage(nullptr, kind));
            EXPECT_EQ(WSMI_NOTE_TOO_LONG, WsmiSendMessage(nullptr, kind, 0, nullptr, nullptr, "s",
                                                          tooLong.c_str(), "", 1, &to));
            // The refusal just before must not spoil the session: the next send in it still
            // succeeds, and its message is the one found in the drop.
            EXPECT_EQ(WSMI_OK, WsmiSendMessage(nullptr, kind, 0, nullptr, nullptr, "s",
                                               longest.c_str(), "", 1, &to));
            WsmiEndSendMessage(nullptr, kind);
            auto msgs = drop();
            ASSERT_EQ(1u, msgs.size());
            EXPECT_EQ(longest, msgs[0].note);
        });
        std::system(("rm -rf " + drop_ + "/*").c_str());
    }
}

TEST_F(SendTest, TheFileTypeGoesToSimpleMapiAttachments) {
    in_child([&] {
        std::string path = file("a.doc", "a");
        WSMI_FILE f{path.data(), const_cast<char*>("a.doc"), 0, 0};
        WSMI_RECIP to{1, const_cast<char*>("ann@example")};
        EXPECT_EQ(WSMI_OK, WsmiSendMail(nullptr, WSMI_KIND_MAPI, 1, &f, nullptr, "s", "n",
                                        "application/x-ql6", 1, &to));
        auto msgs = drop();
        ASSERT_EQ(1u, msgs.size());
        ASSERT_EQ(1u, msgs[0].attachments.size());
        EXPECT_EQ("application/x-ql6", msgs[0].attachments[0].type);
    });
}

// Each case makes the mail system reject one address through an environment setting, then sends to
// a good address and the rejected one. The session member is the result expected from
// WsmiSendMessage.
TEST_F(SendTest, UnrecognisedRecipientsGive13InTheSessionForm) {
    struct Case {
        int kind;
        const char* setting;
        int session;
    } cases[] = {
        {WSMI_KIND_MAPI, "MAIL_UNKNOWN_RECIPIENTS", WSMI_UNKNOWN_RECIPIENT},
        {WSMI_KIND_MAPI, "MAIL_AMBIGUOUS_RECIPIENTS", WSMI_UNKNOWN_RECIPIENT},
        {WSMI_KIND_OFFICE, "MAIL_UNKNOWN_RECIPIENTS", WSMI_UNKNOWN_RECIPIENT},
        {WSMI_KIND_CMC, "MAIL_UNKNOWN_RECIPIENTS", WSMI_UNKNOWN_RECIPIENT},
        {WSMI_KIND_CMC, "MAIL_AMBIGUOUS_RECIPIENTS", WSMI_UNKNOWN_RECIPIENT},
        // The X.400 program refuses the submit; the library only sees a failed command.
        {WSMI_KIND_X400, "MAIL_UNKNOWN_RECIPIENTS", WSMI_FAILURE},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + c.setting);
        // Set before in_child so that the mail system sees it, and removed after the case; a
        // setting left behind would mix unknown and ambiguous answers in later cases.
        setenv(c.setting, "nobody@example", 1);
        in_child([&] {
            int kind = 0;
            WsmiInit(&kind, 0, 0);
            WSMI_RECIP r[2] = {{1, const_cast<char*>("ann@example")},
                               {2, const_cast<char*>("nobody@example")}};
            ASSERT_EQ(WSMI_OK, WsmiStartSendMessage(nullptr, c.kind));
            EXPECT_EQ(c.session,
                      WsmiSendMessage(nullptr, c.kind, 0, nullptr, nullptr, "s", "n", "", 2, r));
            WsmiEndSendMessage(nullptr, c.kind);
            // The one-shot form does not report what the mail system answered.
            if (c.kind != WSMI_KIND_X400) {
                EXPECT_EQ(WSMI_OK,
                          WsmiSendMail(nullptr, c.kind, 0, nullptr, nullptr, "s", "n", "", 2, r));
            }
            // One bad address stops the whole message: ann@example gets nothing either, even where
            // the one-shot send answered WSMI_OK.
            EXPECT_EQ(0u, drop().size());
            WsmiTerminate(0, 0);
        });
        unsetenv(c.setting);
    }
}

TEST_F(SendTest, RefusedLogonsAndMissingLibrariesOrFunctions) {
    setenv("MAIL_REFUSE_LOGON", "1", 1);
    in_child([&] {
        // Unlike a rejected recipient, a refused logon is reported by the one-shot form too. CMC
        // has its own result for it, while MAPI gives the general failure.
        EXPECT_EQ(WSMI_CMC_LOGON, WsmiStartSendMessage(nullptr, WSMI_KIND_CMC));
        EXPECT_EQ(WSMI_CMC_LOGON, WsmiSendMail(nullptr, WSMI_KIND_CMC, 0, nullptr, nullptr, "s",
                                               "n", "", 0, nullptr));
        EXPECT_EQ(WSMI_FAILURE, WsmiStartSendMessage(nullptr, WSMI_KIND_MAPI));
        std::string temp = file("t.tmp", "t");
        WSMI_FILE f{temp.data(), const_cast<char*>("t"), 0, 1};
        EXPECT_EQ(WSMI_FAILURE,
                  WsmiSendMail(nullptr, WSMI_KIND_MAPI, 1, &f, nullptr, "s", "n", "", 0, nullptr));
        // The temporary copy is removed after a send that worked; a failed one leaves it to the
        // caller.
        EXPECT_TRUE(exists(temp));
    });
    unsetenv("MAIL_REFUSE_LOGON");
    // A MAPI32 without MAPISendMail stands in front of the complete one.
    setenv("OC_LIBRARY_PATH", (bin_dir() + "/mapinosend").c_str(), 1);
    in_child([&] {
        EXPECT_EQ(WSMI_FAILURE, WsmiSendMail(nullptr, WSMI_KIND_MAPI, 0, nullptr, nullptr, "s", "n",
                                             "", 0, nullptr));
        // Starting a session fails as well, although no message is being sent yet: a library
        // without the send function is turned down at the start.
        EXPECT_EQ(WSMI_FAILURE, WsmiStartSendMessage(nullptr, WSMI_KIND_MAPI));
    });
    unsetenv("OC_LIBRARY_PATH");
    ini("[X400MAIL]\nExecutable=" + dir_ + "/missing/x400.exe\n");
    in_child([&] {
        int kind = 0;
        WsmiInit(&kind, 0, 0);
        // Detection goes by the ini entry and still answers X.400 when the executable does not
        // exist; the failure comes when a call needs the program.
        ASSERT_EQ(WSMI_KIND_X400, kind);
        EXPECT_EQ(WSMI_FAILURE, WsmiStartSendMessage(nullptr, kind));
        EXPECT_EQ(WSMI_FAILURE,
                  WsmiSendMail(nullptr, kind, 0, nullptr, nullptr, "s", "n", "", 0, nullptr));
        EXPECT_EQ(WSMI_FAILURE, WsmiSendMail(nullptr, WSMI_KIND_NONE, 0, nullptr, nullptr, "s", "n",
                                             "", 0, nullptr));
        // A count of 2 with no file array is refused as an argument error would be, with the
        // general failure.
        EXPECT_EQ(WSMI_FAILURE, WsmiSendMail(nullptr, WSMI_KIND_MAPI, 2, nullptr, nullptr, "s", "n",
                                             "", 0, nullptr));
    });
    // Counts over the whole test: none of the failing calls above may leave a message behind.
    EXPECT_EQ(0u, drop().size());
}

// WsmiInit and WsmiTerminate are counted in pairs. With two inits, the first terminate must keep
// both libraries and the second must release them.
TEST_F(SendTest, LibrariesStayLoadedUntilTheLastTerminate) {
    in_child([&] {
        int kind = 0;
        WsmiInit(&kind, 0, 0);
        WsmiInit(&kind, 0, 0);
        WSMI_RECIP to{1, const_cast<char*>("ann@example")};
        ASSERT_EQ(WSMI_OK,
                  WsmiSendMail(nullptr, WSMI_KIND_MAPI, 0, nullptr, nullptr, "s", "n", "", 1, &to));
        ASSERT_EQ(WSMI_OK,
                  WsmiSendMail(nullptr, WSMI_KIND_CMC, 0, nullptr, nullptr, "s", "n", "", 1, &to));
        // GetModuleHandleA finds a module that is already loaded and neither loads it nor adds a
        // reference, so asking does not disturb the count under test.
        EXPECT_NE(nullptr, GetModuleHandleA("MAPI32.DLL"));
        EXPECT_NE(nullptr, GetModuleHandleA("CMC32.DLL"));
        EXPECT_EQ(1, WsmiTerminate(0, 0));
        EXPECT_NE(nullptr, GetModuleHandleA("MAPI32.DLL"));
        EXPECT_EQ(1, WsmiTerminate(0, 0));
        EXPECT_EQ(nullptr, GetModuleHandleA("MAPI32.DLL"));
        EXPECT_EQ(nullptr, GetModuleHandleA("CMC32.DLL"));
        EXPECT_EQ(1, WEP());
    });
}

} // namespace
