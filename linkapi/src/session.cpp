#include "session.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "commands.h"
#include "log.h"
#include "service.h"
#include "state.h"

namespace vellink {

namespace {

bool freeSessionCmd(void *value, void *) {
    auto *cmd = static_cast<SessionCmd *>(value);
    std::free(cmd->msg);
    delete cmd;
    return true;
}

}  // namespace

Session::Session(Service *service, std::unique_ptr<SessionLink> link, const SessionCallbacks *callbacks,
                 void *userData)
    : service_(service), link_(std::move(link)), userData_(userData), state_(StateDisconnected::instance()) {
    if (callbacks) {
        callbacks_ = *callbacks;
        hasCallbacks_ = true;
    }
    std::unique_ptr<IQueue> inner(new (std::nothrow) Queue);
    if (inner) queue_.reset(new (std::nothrow) LockedQueue(std::move(inner)));
    if (!queue_) LOG_ERROR("Session::Session:new Queue failed");
    dao_ = kivo_protocol_dao_init_by_type(KIVO_PROTOCOL_PMX);
    if (!dao_) LOG_ERROR("Session::Session:kivo_protocol_dao_init_by_type failed");
}

Session::~Session() {
    // A session destroyed from its own callback on the service thread may still have a caller on
    // another thread finishing a call that queued something for it; that call holds the mutex.
    std::lock_guard<std::mutex> wait(mutex_);
    kivo_protocol_dao_free(dao_);
    if (queue_) clearQueue();
}

void Session::clearQueue() {
    queue_->removeIf(&freeSessionCmd, nullptr);
}

bool Session::exchangeState(State *from, State *to) {
    return state_.compare_exchange_strong(from, to, std::memory_order_acq_rel);
}

bool Session::isConnected() const {
    return state() == StateConnected::instance();
}

int Session::connect() {
    if (!link_) {
        LOG_ERROR("Session::connect:no linkInfo");
        return -2;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    State *current = state();
    if (!current->canConnect()) {
        LOG_TRACE("Session::disconnect: current state[%s] can't connect", current->getName());
        return -1;
    }
    // Commands of an earlier connection must not reach the new one.
    clearQueue();
    // The state moves first: the service thread may take the command before this call returns,
    // and it only connects a session that is connecting.
    if (current->stateChangeByConnect(*this) != 0) return -1;
    if (!service_->pushCmd(SERVICE_CMD_SESSION_CONNECT, this)) {
        state()->stateChangeByDisconnected(*this);
        LOG_ERROR("Session::connect:push cmd to service failed");
        return -1;
    }
    LOG_DEBUG("Session::connect: push cmd to service OK");
    return 0;
}

int Session::disconnect() {
    std::lock_guard<std::mutex> guard(mutex_);
    State *current = state();
    // The change can lose against the service thread reporting the connection's end.
    if (!current->canDisconnect() || current->stateChangeByDisconnect(*this) != 0) {
        LOG_ERROR("Session::disconnect: current state[%s] can't disconnect", state()->getName());
        return -1;
    }
    auto *cmd = new (std::nothrow) SessionCmd{SESSION_CMD_DISCONNECT, nullptr};
    if (!cmd || !queue_->push(cmd)) {
        delete cmd;
        exchangeState(StateDisconnecting::instance(), StateConnected::instance());
        LOG_ERROR("Session::disconnect:push cmd failed");
        return -1;
    }
    service_->wakeup();
    return 0;
}

int Session::write(uint32_t type, const char *body, uint32_t len) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!isConnected()) {
        LOG_ERROR("Session::write:now is not connected");
        return -1;
    }
    kivo_pmx_msg_t *msg = dao_->create(dao_, type, len, 0);
    uint8_t *dst = msg ? dao_->body(dao_, msg) : nullptr;
    if (!dst) {
        LOG_ERROR("Session::write:gen pmx message failed, type = %d", static_cast<int>(type));
        std::free(msg);
        return -1;
    }
    std::memcpy(dst, body, len);
    auto *cmd = new (std::nothrow) SessionCmd{SESSION_CMD_WRITE, msg};
    if (!cmd || !queue_->push(cmd)) {
        delete cmd;
        std::free(msg);
        LOG_ERROR("Session::write:push cmd failed");
        return -1;
    }
    service_->wakeup();
    LOG_DEBUG("Session::write:sessionID=%d, send msg push to reactor OK", sessionId());
    return 0;
}

int Session::setHeartBeatTimeout(uint64_t seconds) {
    std::lock_guard<std::mutex> guard(mutex_);
    return applyHeartBeatTimeout(seconds);
}

int Session::applyHeartBeatTimeout(uint64_t seconds) {
    if (!link_) return -2;
    // 64-bit: seconds * 1000 in 32 bits would wrap above 4,294,967 seconds.
    const uint64_t milliseconds = seconds * 1000;
    const uint64_t current = link_->heartbeatTimeout.load();
    if (milliseconds < current) {
        LOG_ERROR(
            "Session::setHeartBeatTimeout:current heartbeat timeout is %llu, the value you set[%llu] must be "
            "larger",
            static_cast<unsigned long long>(current), static_cast<unsigned long long>(milliseconds));
        return -2;
    }
    if (!isConnected()) {
        LOG_ERROR("Session::setHeartBeatTimeout:now is not connected");
        return -1;
    }
    kivo_pmx_msg_t *msg = dao_->create(dao_, 3, KIVO_PMX_SIZE_HEARTBEAT, 0);
    uint8_t *extra = msg ? kivo_protocol_dao_pmx_get_extra(dao_, msg) : nullptr;
    if (!extra) {
        LOG_ERROR("Session::setHeartBeatTimeout:gen pmx message failed");
        std::free(msg);
        return -1;
    }
    // The frame has 16 bits for the seconds; a longer timeout is announced as the longest it can say.
    const uint16_t announced = static_cast<uint16_t>(std::min<uint64_t>(seconds, 0xFFFF));
    extra[0] = 7;
    extra[1] = 2;
    extra[2] = static_cast<uint8_t>(announced & 0xFF);
    extra[3] = static_cast<uint8_t>(announced >> 8);
    // Stored before the push: the service thread applies the stored value when it takes the command.
    link_->heartbeatTimeout.store(milliseconds);
    auto *cmd = new (std::nothrow) SessionCmd{SESSION_CMD_SET_HEARTBEAT_TIMEOUT, msg};
    if (!cmd || !queue_->push(cmd)) {
        delete cmd;
        std::free(msg);
        link_->heartbeatTimeout.store(current);
        LOG_ERROR("Session::setHeartBeatTimeout:push cmd failed");
        return -1;
    }
    service_->wakeup();
    LOG_DEBUG("Session::setHeartBeatTimeout:Set heartbeat timeout[%d] successfully",
              static_cast<int>(announced));
    return 0;
}

void Session::connected() {
    service_->registerSession(this);
    state()->stateChangeByConnected(*this);
    if (hasCallbacks_ && callbacks_.on_connected) callbacks_.on_connected(userData_);
}

void Session::disconnected(int32_t errorType) {
    LOG_NOTICE("Session::disconnected:Session ID[%d] disconnected, error type: %d", sessionId(), errorType);
    service_->unregisterSession(this);
    // An application thread may move connected to disconnecting meanwhile; retry with what is there.
    for (;;) {
        State *current = state();
        if (current == StateDisconnected::instance() || current->stateChangeByDisconnected(*this) == 0) break;
    }
    // The callback may destroy this session: nothing of it is touched afterwards.
    if (hasCallbacks_ && callbacks_.on_disconnected) {
        const auto fn = callbacks_.on_disconnected;
        fn(errorType, userData_);
    }
}

void Session::read(kivo_pmx_msg_t *msg) {
    const int type = reinterpret_cast<const uint8_t *>(msg)[KIVO_PMX_TYPE_OFFSET];
    const uint32_t len = dao_->body_len(dao_, msg);
    LOG_DEBUG("Session::read:recevie message type: %d, len: %d", type, static_cast<int>(len));
    if (hasCallbacks_ && callbacks_.on_read)
        callbacks_.on_read(type, reinterpret_cast<const char *>(dao_->body(dao_, msg)), len, userData_);
}

}  // namespace vellink
