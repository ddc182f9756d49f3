// Session states: one shared, never freed instance per class. A state answers which operations
// it allows and carries out the changes the table allows, each as one compare-and-swap on the
// session's state, so that a change made by an application thread and one made by the service
// thread at the same moment can never both take effect.
#pragma once

namespace vellink {

class Session;

class State {
  public:
    virtual ~State() = default;
    virtual bool canConnect() const { return false; }
    virtual bool canDisconnect() const { return false; }
    virtual bool canConnected() const { return false; }
    virtual bool canDisconnected() const { return false; }
    virtual int stateChangeByConnect(Session &) { return -1; }
    virtual int stateChangeByDisconnect(Session &) { return -1; }
    virtual int stateChangeByConnected(Session &) { return -1; }
    virtual int stateChangeByDisconnected(Session &) { return -1; }
    virtual const char *getName() const = 0;
};

class StateDisconnected final : public State {
  public:
    static State *instance();
    bool canConnect() const override { return true; }
    int stateChangeByConnect(Session &s) override;
    const char *getName() const override { return "STATE_DISCONNECTED"; }
};

class StateConnecting final : public State {
  public:
    static State *instance();
    bool canConnected() const override { return true; }
    int stateChangeByConnected(Session &s) override;
    int stateChangeByDisconnected(Session &s) override;
    const char *getName() const override { return "STATE_CONNECTING"; }
};

class StateConnected final : public State {
  public:
    static State *instance();
    bool canDisconnect() const override { return true; }
    int stateChangeByDisconnect(Session &s) override;
    int stateChangeByDisconnected(Session &s) override;
    const char *getName() const override { return "STATE_CONNECTED"; }
};

class StateDisconnecting final : public State {
  public:
    static State *instance();
    bool canDisconnected() const override { return true; }
    int stateChangeByDisconnected(Session &s) override;
    const char *getName() const override { return "STATE_DISCONNECTING"; }
};

}  // namespace vellink
