// Which mail system WsmiInit picks, in its order, once per process.
#include "mailtest.h"
#include "platform/registry.h"

namespace {

using DetectTest = MailTest;

// Checks which mail kind WsmiInit reports for given WIN.INI texts, platform settings and registry
// keys, and how the CMC library setting affects sending. Each case writes its settings first and
// then calls the library in a forked child, because detection happens once per process and would
// otherwise carry over to the next case.
void office_key() {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_CLASSES_ROOT, "REDaruve40", &k));
    RegCloseKey(k);
}

TEST_F(DetectTest, KindsInTheirOrder) {
    std::string cmcMapi = "[Mail]\nCMC=1\nMAPI=1\n";
    struct Case {
        const char* name;
        std::string ini;
        bool officeKey;
        const char* nt; // PLATFORM_WINDOWS_NT
        // For example, the third case has the office key and CMC=1 but runs as NT, so the key is
        // skipped and CMC is expected.
        int want;
    } cases[] = {
        {"x400 first", x400_ini() + cmcMapi, true, "0", WSMI_KIND_X400},
        {"office mail off NT", cmcMapi, true, "0", WSMI_KIND_OFFICE},
        {"office mail never on NT", cmcMapi, true, "1", WSMI_KIND_CMC},
        {"no office key", cmcMapi, false, "0", WSMI_KIND_CMC},
        {"mapi", "[Mail]\nCMC=0\nMAPI=1\n", false, "0", WSMI_KIND_MAPI},
        {"empty executable", "[X400MAIL]\nExecutable=\n[Mail]\nMAPI=1\n", false, "1",
         WSMI_KIND_MAPI},
        {"none", "[Mail]\nMAPI=0\n", true, "1", WSMI_KIND_NONE},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ini(c.ini);
        setenv("PLATFORM_WINDOWS_NT", c.nt, 1);
        in_child([&] {
            if (c.officeKey) office_key();
            // No kind has the value -1, so an untouched output fails the comparison.
            int kind = -1;
            EXPECT_EQ(1, WsmiInit(&kind, 0, 0));
            EXPECT_EQ(c.want, kind);
            WsmiTerminate(0, 0);
        });
    }
}

TEST_F(DetectTest, DetectedOncePerProcess) {
    ini("[Mail]\nMAPI=1\n");
    in_child([&] {
        int kind = -1;
        WsmiInit(&kind, 0, 0);
        EXPECT_EQ(WSMI_KIND_MAPI, kind);
        WsmiTerminate(0, 0);
        // The settings now name an X.400 program, yet the kind must stay MAPI: dropping the use
        // count to zero does not reset detection.
        ini(x400_ini());
        WsmiInit(&kind, 0, 0);
        EXPECT_EQ(WSMI_KIND_MAPI, kind);
        WsmiTerminate(0, 0);
    });
}

TEST_F(DetectTest, TheCmcLibraryNameComesFromTheSetting) {
    struct Case {
        const char* ini;
        int result;
        size_t delivered;
    } cases[] = {
        {"[Mail]\nCMC=1\n", WSMI_OK, 1},                               // CMC32.DLL
        {"[Mail]\nCMC=1\nCMCDLLNAME32=NOSUCH.DLL\n", WSMI_FAILURE, 0}, // no such library
        {"[Mail]\nCMC=1\nCMCDLLNAME32=CMCNOSEND.DLL\n", WSMI_OK, 0},   // a function is missing
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.ini);
        ini(c.ini);
        in_child([&] {
            int kind = -1;
            WsmiInit(&kind, 0, 0);
            ASSERT_EQ(WSMI_KIND_CMC, kind);
            WSMI_RECIP to{1, const_cast<char*>("ann@example")};
            EXPECT_EQ(c.result,
                      WsmiSendMail(nullptr, kind, 0, nullptr, nullptr, "s", "n", "", 1, &to));
            // Starting a session loads the library the same way, so it must give the same result;
            // it delivers nothing itself.
            EXPECT_EQ(c.result, WsmiStartSendMessage(nullptr, kind));
            EXPECT_EQ(c.delivered, drop().size());
            WsmiTerminate(0, 0);
        });
        // The cases share one drop directory, so the first case's message would spoil the zero
        // counts expected afterwards.
        std::system(("rm -f " + drop_ + "/*").c_str());
    }
}

} // namespace
