// The session state table: what each state allows, what each change leads to, and its log line.
#include <gtest/gtest.h>

#include "linkfw/kivo_logger.h"
#include "session.h"
#include "state.h"
#include "testsupport/testsupport.h"

namespace {

using namespace vellink;

// Each state is reached through instance(); this checks each one's name and which of the four
// changes it permits, and that instance() gives the same object twice, shown for StateConnected.
TEST(State, TheTable) {
    struct Row {
        State *state;
        const char *name;
        bool connect, disconnect, connected, disconnected;
    };
    const Row rows[] = {
        {StateDisconnected::instance(), "STATE_DISCONNECTED", true, false, false, false},
        {StateConnecting::instance(), "STATE_CONNECTING", false, false, true, false},
        {StateConnected::instance(), "STATE_CONNECTED", false, true, false, false},
        {StateDisconnecting::instance(), "STATE_DISCONNECTING", false, false, false, true},
    };
    // The row's flags run in the order connect, disconnect, connected, disconnected, and the row's
    // name is streamed into each failure so a mismatch names the state.
    for (const Row &r : rows) {
        EXPECT_STREQ(r.state->getName(), r.name);
        EXPECT_EQ(r.state->canConnect(), r.connect) << r.name;
        EXPECT_EQ(r.state->canDisconnect(), r.disconnect) << r.name;
        EXPECT_EQ(r.state->canConnected(), r.connected) << r.name;
        EXPECT_EQ(r.state->canDisconnected(), r.disconnected) << r.name;
    }
    EXPECT_EQ(StateConnected::instance(), StateConnected::instance());
}

// Applies the change to a session in state `from`: the state it leads to, or null when refused.
State *after(State *from, int (State::*change)(Session &)) {
    // A session built with all null arguments; only its state is used here.
    Session s(nullptr, nullptr, nullptr, nullptr);
    // A new session is taken to start in StateDisconnected, as the test below also relies on; the
    // exchange puts it in `from` before the change is tried.
    s.exchangeState(StateDisconnected::instance(), from);
    // A nonzero result counts as refused, and a refused change must leave the state where it was.
    if ((from->*change)(s) != 0) {
        EXPECT_EQ(s.state(), from);
        return nullptr;
    }
    return s.state();
}

// Runs all sixteen pairs of state and change through after(); for example connected by disconnect
// leads to disconnecting, while connected by connect gives null.
TEST(State, AllowedChanges) {
    State *const disconnected = StateDisconnected::instance();
    State *const connecting = StateConnecting::instance();
    State *const connected = StateConnected::instance();
    State *const disconnecting = StateDisconnecting::instance();
    using C = int (State::*)(Session &);
    const C byConnect = &State::stateChangeByConnect, byDisconnect = &State::stateChangeByDisconnect,
            byConnected = &State::stateChangeByConnected, byDisconnected = &State::stateChangeByDisconnected;
    struct Row {
        State *from;
        State *results[4];  // by connect, disconnect, connected, disconnected
    };
    const Row rows[] = {
        {disconnected, {connecting, nullptr, nullptr, nullptr}},
        {connecting, {nullptr, nullptr, connected, disconnected}},
        {connected, {nullptr, disconnecting, nullptr, disconnected}},
        {disconnecting, {nullptr, nullptr, nullptr, disconnected}},
    };
    for (const Row &r : rows) {
        // changes[i] lines up with results[i], so the index in a failure message names the change:
        // 0 for connect up to 3 for disconnected.
        const C changes[] = {byConnect, byDisconnect, byConnected, byDisconnected};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(after(r.from, changes[i]), r.results[i]) << r.from->getName() << " " << i;
    }
}

TEST(State, AChangeFromAStateTheSessionLeftFails) {
    Session s(nullptr, nullptr, nullptr, nullptr);
    // The first change moves the new session from Disconnected to Connecting.
    ASSERT_EQ(StateDisconnected::instance()->stateChangeByConnect(s), 0);
    // Somebody else already moved it on: the stale change must not take effect.
    EXPECT_EQ(StateDisconnected::instance()->stateChangeByConnect(s), -1);
    // The stale second call returned -1 and left the state at Connecting.
    EXPECT_EQ(s.state(), StateConnecting::instance());
}

TEST(State, ChangesAreLoggedAtDebug) {
    vt::TempDir dir;
    const std::string path = dir.file("state.log").string();
    // Logging goes to a file in a temporary directory at DEBUG for this thread; the logger is
    // destroyed before the file is read back.
    ASSERT_EQ(kivo_logger_init_thread(path.c_str(), KIVO_LOG_DEBUG), 0);
    Session s(nullptr, nullptr, nullptr, nullptr);
    // Connected is the only state that permits a disconnect, so the change below goes through and
    // writes its line.
    s.exchangeState(StateDisconnected::instance(), StateConnected::instance());
    StateConnected::instance()->stateChangeByDisconnect(s);
    kivo_logger_destory_thread();
    const std::string text = vt::readFile(path);
    EXPECT_NE(text.find("DEBUG: "), std::string::npos);
    EXPECT_NE(
        text.find("StateConnected::stateChangeByDisconnect:state changed from connected to disconnecting"),
        std::string::npos);
}

}  // namespace
