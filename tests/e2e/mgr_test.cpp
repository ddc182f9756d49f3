// The management API end to end: traders, cipher machines, modes with the reopen of the device
// set, keys, certificate locations, the port, status, alarms and tips, over HTTP against the
// installed velserver.
#include <filesystem>

#include "service_fixture.h"

using namespace e2e;

namespace {

// Adds list flattening and log counting on top of ServiceTest, so the tests can compare whole
// lists and count log events.
struct ManagementApi : ServiceTest {
    // "data" of a list answer as "field,field;..." rows, for compact comparisons.
    std::string rows(const Answer &a, std::initializer_list<const char *> keys) {
        // Builds one row for each element of the answer's "data" array, joining the requested keys
        // with commas and ending each row with ";"; for example, a trader {id:1,name:"A
        // B",index:"1"} gives "1,A B,1;". A missing or empty array gives "".
        std::string out;
        const cJSON *item = nullptr;
        cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(a.result(), "data")) {
            bool first = true;
            for (const char *key : keys) {
                const cJSON *v = cJSON_GetObjectItemCaseSensitive(item, key);
                out += first ? "" : ",";
                first = false;
                // Numbers go through long so that a port of 8008 prints as "8008", not as a
                // double; a missing or non-string key prints "-".
                if (cJSON_IsNumber(v))
                    out += std::to_string(static_cast<long>(v->valuedouble));
                else if (cJSON_IsString(v))
                    out += v->valuestring;
                else
                    out += "-";
            }
            out += ";";
        }
        return out;
    }
    std::string traders() { return rows(get("/mgr/trader"), {"id", "name", "index"}); }
    std::string cdevs() { return rows(get("/mgr/cdev"), {"id", "manufacturer", "ip", "port", "mode"}); }
    Answer addTrader(const std::string &name, const std::string &index) {
        return post("/mgr/addTrader", "{\"name\":" + quoted(name) + ",\"index\":" + quoted(index) + "}");
    }
    Answer addCdev(const std::string &manufacturer, const std::string &ip, int port, int flag = 0) {
        return post("/mgr/addCdev", "{\"manufacturer\":" + quoted(manufacturer) + ",\"ip\":" + quoted(ip) +
                                        ",\"port\":" + std::to_string(port) +
                                        ",\"mode\":" + std::to_string(flag) + "}");
    }
    // Counts every occurrence of text in the whole log, restarting one character after each match,
    // so the tests can compare counts taken before and after an action.
    int countOf(const std::string &text) {
        const std::string all = log();
        int n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }
};

}  // namespace

TEST_F(ManagementApi, TradersAreAddedListedAndDeleted) {
    start();
    const Answer empty = get("/mgr/trader");
    ASSERT_EQ(empty.status, 200);
    // Even with no traders, "data" must be an array and not missing or null.
    EXPECT_TRUE(cJSON_IsArray(cJSON_GetObjectItemCaseSensitive(empty.result(), "data")));
    EXPECT_EQ(traders(), "");

    // Stored exactly as written: blanks inside are kept, blanks at the ends and line breaks refused.
    EXPECT_EQ(addTrader(" A B\r\n", "1").status, 400);
    // The name is stored as written, blanks inside included, in a line of the form
    // traderN=name,index.
    EXPECT_EQ(addTrader("A B", "1").status, 200);
    EXPECT_NE(properties().find("trader1=A B,1\n"), std::string::npos);
    // 31 characters is accepted; the refused list below shows that 32 is too long, for the name
    // and for the index alike.
    EXPECT_EQ(addTrader(std::string(31, 'n'), "2").status, 200);
    EXPECT_EQ(addTrader("T3", "3").status, 200);
    EXPECT_EQ(traders(), "1,A B,1;2," + std::string(31, 'n') + ",2;3,T3,3;");

    // Refused, with nothing written: too long, a name already listed, texts that would change the
    // line's meaning, missing or mistyped parameters.
    const std::string before = properties();
    // Each body is refused for one reason: too long, a duplicate name, a comma, semicolon, equals
    // sign, path part, tab or control byte, a name of only a blank, a missing index, or an index
    // that is a number.
    const std::vector<std::string> refused = {
        "{\"name\":\"" + std::string(32, 'n') + "\",\"index\":\"4\"}",
        "{\"name\":\"T4\",\"index\":\"" + std::string(32, 'i') + "\"}",
        "{\"name\":\"T3\",\"index\":\"9\"}",
        "{\"name\":\"T,4\",\"index\":\"4\"}",
        "{\"name\":\"T4\",\"index\":\"4;x\"}",
        "{\"name\":\"T4=1\",\"index\":\"4\"}",
        "{\"name\":\"../T4\",\"index\":\"4\"}",
        "{\"name\":\"T4\",\"index\":\"..\\\\4\"}",
        "{\"name\":\"T\\t4\",\"index\":\"4\"}",
        "{\"name\":\"T4\",\"index\":\"\\u0001\"}",
        "{\"name\":\" \",\"index\":\"4\"}",
        "{\"name\":\"T4\"}",
        "{\"name\":\"T4\",\"index\":4}",
    };
    for (const std::string &body : refused) {
        EXPECT_EQ(post("/mgr/addTrader", body).status, 400) << body;
        // A refusal must leave the properties unchanged, so a bad request can never store half an
        // entry.
        EXPECT_EQ(properties(), before) << body;
    }

    // Deleting shifts the later entries down; ids outside the list change nothing.
    for (const char *id : {"0", "4", "-1", "\"1\"", "1e300", "null"}) {
        // Trader ids run from 1 to 3 here, so 0 and 4 are out of range, -1 is negative, and a
        // string, 1e300 or null are not usable ids; each is refused.
        EXPECT_EQ(post("/mgr/delTrader", std::string("{\"id\":") + id + "}").status, 400) << id;
        EXPECT_EQ(properties(), before) << id;
    }
    EXPECT_EQ(post("/mgr/delTrader", "{}").status, 400);
    EXPECT_EQ(post("/mgr/delTrader", "{\"id\":1}").status, 200);
    // After id 1 is deleted, the former ids 2 and 3 become 1 and 2, and the stored count falls to
    // 2.
    EXPECT_EQ(traders(), "1," + std::string(31, 'n') + ",2;2,T3,3;");
    EXPECT_NE(properties().find("traderCount=2\n"), std::string::npos);
}

TEST_F(ManagementApi, DeletingATraderDeletesItsKeyFilesOnly) {
    start();
    softTrader("T0001");
    softTrader("T0002");
    ASSERT_TRUE(std::filesystem::exists(tree.file("softkey/T0001/signkeys")));
    // Deleting the trader removes the key files of its index, T0001, and nothing of T0002, whose
    // key still signs.
    EXPECT_EQ(post("/mgr/delTrader", "{\"id\":1}").status, 200);
    EXPECT_FALSE(std::filesystem::exists(tree.file("softkey/T0001/signkeys")));
    EXPECT_FALSE(std::filesystem::exists(tree.file("softkey/T0001/enckeys")));
    EXPECT_TRUE(logHas("Deleting directory: " + tree.file("softkey/T0001/signkeys").string()));
    EXPECT_TRUE(std::filesystem::exists(tree.file("softkey/T0002/enckeys")));
    EXPECT_EQ(post("/api/sign", "{\"id\":\"T0002\",\"data\":\"x\"}").status, 200);
    EXPECT_EQ(post("/api/sign", "{\"id\":\"T0001\",\"data\":\"x\"}").status, 400);

    // A hand-edited name that is no key index names no files; its entry still goes.
    std::filesystem::create_directories(tree.root() / "victim");
    vt::writeFile(tree.root() / "victim" / "signkeys", "keep");
    // The trader's name is rewritten by hand to a path outside the key store; the delete must drop
    // the entry without touching victim/signkeys.
    setSetting("TRADER", "trader1", "../../victim,1");
    EXPECT_EQ(post("/mgr/delTrader", "{\"id\":1}").status, 200);
    EXPECT_TRUE(std::filesystem::exists(tree.root() / "victim" / "signkeys"));
    EXPECT_EQ(traders(), "");
}

TEST_F(ManagementApi, CipherMachinesAreAddedListedAndDeleted) {
    start();
    EXPECT_EQ(cdevs(), "");
    EXPECT_EQ(addCdev("zel", "10.0.0.1", 8008).status, 200);
    EXPECT_NE(properties().find("manufacturer=zel\n"), std::string::npos);
    // Only one manufacturer may be listed; once zel is stored, another manufacturer is refused,
    // and the log names both.
    EXPECT_EQ(addCdev("other", "10.0.0.2", 8008).status, 400);
    EXPECT_TRUE(logHas("manu other zel"));
    EXPECT_EQ(addCdev("zel", "192.168.100.200", 65535).status, 200) << "15 characters";
    EXPECT_NE(properties().find("cdev2=192.168.100.200,65535,0\n"), std::string::npos);
    EXPECT_EQ(cdevs(), "1,zel,10.0.0.1,8008,0;2,zel,192.168.100.200,65535,0;");

    const std::string before = properties();
    // Refused in turn: an address already listed (even on another port), 16 characters, an octet
    // of 256, a host name, a line break, port 0, port 65536, and missing parameters.
    for (const Answer &a :
         {addCdev("zel", "10.0.0.1", 9000), addCdev("zel", "192.168.100.2000", 8008),
          addCdev("zel", "10.0.0.256", 8008), addCdev("zel", "host.example", 8008),
          addCdev("zel", "10.0.0.3\n", 8008), addCdev("zel", "10.0.0.3", 0),
          addCdev("zel", "10.0.0.3", 65536), post("/mgr/addCdev", "{\"manufacturer\":\"zel\"}")}) {
        EXPECT_EQ(a.status, 400);
    }
    EXPECT_EQ(properties(), before);

    for (const char *id : {"0", "3", "\"1\""})
        EXPECT_EQ(post("/mgr/delCdev", std::string("{\"id\":") + id + "}").status, 400);
    EXPECT_EQ(properties(), before);
    // Deleting machine 1 renumbers machine 2 as 1, just as deleting a trader does.
    EXPECT_EQ(post("/mgr/delCdev", "{\"id\":1}").status, 200);
    EXPECT_EQ(cdevs(), "1,zel,192.168.100.200,65535,0;");

    const Answer makers = get("/mgr/manufacturer");
    EXPECT_EQ(rows(makers, {"manufacturer"}), "zel;");
}

TEST_F(ManagementApi, ModeChangesReopenTheDeviceSet) {
    start();
    // Modes above 3, negative modes, strings and values beyond the int range are refused, and the
    // mode stays at 2.
    for (const char *mode : {"4", "-1", "\"2\"", "2147483648"})
        EXPECT_EQ(post("/mgr/mode", std::string("{\"mode\":") + mode + "}").status, 400) << mode;
    // Mode 0 needs at least one listed cipher machine; the log shows a count of 0.
    EXPECT_EQ(post("/mgr/mode", "{\"mode\":0}").status, 400) << "no cipher machine listed";
    EXPECT_TRUE(logHas("count 0"));
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(get("/mgr/mode").result(), "mode")), 2);

    // 3: the soft device is opened but not connected; back to 2 it serves again.
    EXPECT_EQ(post("/mgr/mode", "{\"mode\":3}").status, 200);
    // In mode 3 the status reports errcode "123" and cryptographic calls such as hash are refused
    // until mode 2 is set again.
    EXPECT_EQ(get("/api/status").text("errcode"), "123");
    EXPECT_EQ(post("/api/hash", "{\"data\":\"abc\"}").status, 400);
    EXPECT_EQ(post("/mgr/mode", "{\"mode\":2}").status, 200);
    EXPECT_EQ(get("/api/status").text("errcode"), "0");
    EXPECT_EQ(post("/api/hash", "{\"data\":\"abc\"}").status, 200);

    // 1 is only stored: the open set stays until /mgr/newdev applies the custom adapter.
    const int opens = countOf("velOpenDevice mode");
    EXPECT_EQ(post("/mgr/mode", "{\"mode\":1}").status, 200);
    EXPECT_EQ(countOf("velOpenDevice mode"), opens);
    EXPECT_EQ(get("/api/status").text("errcode"), "0");

    // 0 with a listed machine that is not started: a set without a usable device.
    ASSERT_EQ(addCdev("zel", "127.0.0.1", vt::freeLoopbackPort()).status, 200);
    EXPECT_EQ(post("/mgr/mode", "{\"mode\":0}").status, 200);
    // Switching to mode 0 opens the set exactly once more, even though no device in it is usable.
    EXPECT_EQ(countOf("velOpenDevice mode"), opens + 1);
    EXPECT_EQ(get("/api/status").text("errcode"), "123");
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(get("/mgr/mode").result(), "mode")), 0);
}

TEST_F(ManagementApi, StartAndStopCipherMachines) {
    // Both ports are free, so neither machine has a listener; the tests only check the stored
    // flags and the reopening.
    const uint16_t closed1 = vt::freeLoopbackPort(), closed2 = vt::freeLoopbackPort();
    setSetting("CDEV", "manufacturer", "zel");
    setSetting("CDEV", "cdevCount", "2");
    setSetting("CDEV", "cdev1", "127.0.0.1," + std::to_string(closed1) + ",0");
    setSetting("CDEV", "cdev2", "127.0.0.2," + std::to_string(closed2) + ",0");
    // The CDEV section is written before start-up, so the service reads both machines when it
    // starts.
    start(0);

    // Starting machine 1 sets the last field of its line to 1.
    EXPECT_EQ(post("/mgr/StartCdev", "{\"id\":1}").status, 200);
    EXPECT_NE(properties().find("cdev1=127.0.0.1," + std::to_string(closed1) + ",1\n"), std::string::npos);
    EXPECT_TRUE(logHas("mgrSetstartCdev end"));
    // At most one machine is started.
    EXPECT_EQ(post("/mgr/StartCdev", "{\"id\":2}").status, 400);
    EXPECT_TRUE(logHas(" cdev exits up"));
    // The path is case-sensitive: the lowercase form gets no answer at all.
    EXPECT_EQ(post("/mgr/startCdev", "{\"id\":2}").answered, false) << "the route has a capital S";
    for (const char *id : {"0", "3", "\"2\""})
        EXPECT_EQ(post("/mgr/stopCdev", std::string("{\"id\":") + id + "}").status, 400);

    // Stopping a stopped machine keeps its flag and still reopens the set.
    const int opens = countOf("velOpenDevice mode");
    // Machine 2 was never started; stopping it stores 0 again and still counts one more open of
    // the set.
    EXPECT_EQ(post("/mgr/stopCdev", "{\"id\":2}").status, 200);
    EXPECT_NE(properties().find("cdev2=127.0.0.2," + std::to_string(closed2) + ",0\n"), std::string::npos);
    EXPECT_EQ(countOf("velOpenDevice mode"), opens + 1);
    EXPECT_EQ(post("/mgr/stopCdev", "{\"id\":1}").status, 200);
    EXPECT_NE(properties().find("cdev1=127.0.0.1," + std::to_string(closed1) + ",0\n"), std::string::npos);
    // With machine 1 stopped, machine 2 can now be started.
    EXPECT_EQ(post("/mgr/StartCdev", "{\"id\":2}").status, 200);

    // The status of one listed machine, by address and port (not connected: 0).
    const Answer status =
        post("/mgr/cdevStatus", "{\"ip\":\"127.0.0.2\",\"port\":" + std::to_string(closed2) + "}");
    ASSERT_EQ(status.status, 200);
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(status.result(), "status")), 0);
    // Port 1 matches no listed machine, and a request without an ip is refused too.
    EXPECT_EQ(post("/mgr/cdevStatus", "{\"ip\":\"127.0.0.2\",\"port\":1}").status, 400);
    EXPECT_EQ(post("/mgr/cdevStatus", "{\"port\":1}").status, 400);

    // Only mode 0 has cipher machines to start, stop or ask about.
    ASSERT_EQ(post("/mgr/mode", "{\"mode\":2}").status, 200);
    // After the switch to mode 2, cipher machine routes are refused and the log names the
    // mismatch.
    EXPECT_EQ(post("/mgr/stopCdev", "{\"id\":2}").status, 400);
    EXPECT_TRUE(logHas("Cdev mode is Pattern mismatch "));
    EXPECT_EQ(
        post("/mgr/cdevStatus", "{\"ip\":\"127.0.0.2\",\"port\":" + std::to_string(closed2) + "}").status,
        400);
}

TEST_F(ManagementApi, ACustomAdapterThatCannotBeOpenedFallsBackToSoftMode) {
    start(0);
    // Mode 0 with no manufacturer opens no device set, so even the status route answers 400.
    EXPECT_EQ(get("/api/status").status, 400) << "mode 0 without a manufacturer opens no set";
    setSetting("SERVER", "mode", "1");
    // The mode is set to 1 by hand, and newdev names an adapter that cannot be loaded; the open
    // fails, but the file and library names are still stored.
    const Answer set = post("/mgr/newdev", "{\"file\":\"conf/device.ini\",\"so\":\"./no-such-adapter.so\"}");
    EXPECT_EQ(set.status, 400);
    EXPECT_TRUE(logHas("velOpenDevice failed"));
    const Answer newdev = get("/mgr/newdev");
    EXPECT_EQ(newdev.text("file"), "conf/device.ini");
    EXPECT_EQ(newdev.text("so"), "./no-such-adapter.so");
    // After the failed open the service falls back to mode 2, so the software adapter serves the
    // hash.
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(get("/mgr/mode").result(), "mode")), 2);
    EXPECT_EQ(post("/api/hash", "{\"data\":\"abc\"}").status, 200) << "the software adapter serves";

    // A missing key keeps its value; a control byte is refused before anything is stored.
    EXPECT_EQ(post("/mgr/newdev", "{\"file\":\"other.ini\"}").status, 200)
        << "mode 2 reopens the soft device";
    // The body gave only file, so the stored so value is kept.
    EXPECT_EQ(get("/mgr/newdev").text("so"), "./no-such-adapter.so");
    const std::string before = properties();
    // A line break in a value is refused before any setting is written.
    EXPECT_EQ(post("/mgr/newdev", "{\"file\":\"a\\nb\",\"so\":\"x.so\"}").status, 400);
    EXPECT_EQ(properties(), before);
}

TEST_F(ManagementApi, SettingsCertificatesPortStatusAlarmsAndTips) {
    // A prepared alarms file with two entries; the list must return them in file order, not sorted
    // by time.
    vt::writeFile(tree.file("alarms.conf"),
                  "[ALARM]\nalarmCount=2\nalarm1=2026-01-05 09:31:00,10.0.0.1 Down\nalarm2=2026-01-05 "
                  "09:30:00,10.0.0.1 Up\n");
    start();
    EXPECT_EQ(rows(get("/mgr/alarm"), {"time", "message"}),
              "2026-01-05 09:31:00,10.0.0.1 Down;2026-01-05 09:30:00,10.0.0.1 Up;");

    // A sign key of 136 characters is accepted; the encryption key of 256 characters below is
    // refused, and the properties stay as they were.
    const std::string key = "03420004" + std::string(128, 'C');
    EXPECT_EQ(post("/mgr/cert", "{\"signPubkey\":" + quoted(key) + "}").status, 200);
    Answer cert = get("/mgr/cert");
    EXPECT_EQ(cert.text("signPubkey"), key);
    EXPECT_EQ(cert.text("encPubkey"), "");
    const std::string before = properties();
    EXPECT_EQ(post("/mgr/cert", "{\"encPubkey\":" + quoted(std::string(256, 'D')) + "}").status, 400);
    EXPECT_EQ(post("/mgr/cert", "{\"signPubkey\":\"x\\ny\"}").status, 400);
    EXPECT_EQ(properties(), before);

    // Types 0 and 1 are accepted and 2 is refused; none of the three changes the properties.
    EXPECT_EQ(post("/mgr/updateCert", "{\"type\":0}").status, 200);
    EXPECT_EQ(post("/mgr/updateCert", "{\"type\":1}").status, 200);
    EXPECT_EQ(post("/mgr/updateCert", "{\"type\":2}").status, 400);
    EXPECT_EQ(properties(), before);

    // 65535 is stored; 65536, -1, a missing port and a string are refused.
    EXPECT_EQ(post("/mgr/port", "{\"port\":65535}").status, 200);
    EXPECT_NE(properties().find("port=65535\n"), std::string::npos);
    for (const char *body : {"{\"port\":65536}", "{\"port\":-1}", "{}", "{\"port\":\"80\"}"})
        EXPECT_EQ(post("/mgr/port", body).status, 400) << body;
    // The new port is only stored: the running listener keeps answering on the port it already
    // has.
    EXPECT_EQ(get("/api/status").status, 200) << "the running listener stays on its port";

    const Answer status = get("/mgr/status");
    ASSERT_EQ(status.status, 200);
    // The status answer must have exactly these members, in this order.
    EXPECT_EQ(vt::memberNames(status.result()),
              (std::vector<std::string>{"version", "status", "port", "message", "count"}));
    EXPECT_EQ(status.text("version"), "1.3.9");
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(status.result(), "port")), 65535);
    EXPECT_EQ(status.text("message"), "No password machine equipment");

    // With no tips configured the route answers 400 and logs why.
    EXPECT_EQ(get("/mgr/tips").status, 400);
    EXPECT_TRUE(logHas("mgrGetTips no tips"));
}
