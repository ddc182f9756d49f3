// The vel_mthread_log_* (SafeLogger) and vel_mthread_link_log_* (Logger) exports.
#include <new>

#include "log.h"
#include "logger.h"
#include "vel_api.h"

// Only the member chosen by the create export is set; the other stays null. Deleting null does
// nothing, so either destroy export frees either kind of handle.
struct vel_log {
    vellink::Logger *logger = nullptr;
    vellink::SafeLogger *safeLogger = nullptr;
};

namespace {

// The pointer-to-member picks both the logger type and the field it is stored in. A null name is
// logged and refused, but an allocation failure returns null silently. A logger whose own
// initialisation failed is still returned, because its constructor only prints the failure.
template <typename L>
vel_log_t *createLog(const char *dir, const char *name, int32_t level, L *vel_log::*member, const char *fn) {
    if (!name) {
        LOG_ERROR("%s:name is NULL", fn);
        return nullptr;
    }
    auto *handle = new (std::nothrow) vel_log;
    if (!handle) return nullptr;
    handle->*member = new (std::nothrow) L(dir, name, level);
    if (!(handle->*member)) {
        delete handle;
        return nullptr;
    }
    return handle;
}

// Both logger pointers are deleted unconditionally; their destructors tear down the logging state
// of the thread that calls this.
int32_t destroyLog(vel_log_t *handle, const char *fn) {
    if (!handle) {
        LOG_ERROR("%s:ptr is NULL", fn);
        return -1;
    }
    delete handle->logger;
    delete handle->safeLogger;
    delete handle;
    return 0;
}

// Refuses a null handle and also a handle of the other kind. Example: a handle from
// vel_mthread_link_log_create passed to vel_mthread_log_set_level has a null safeLogger, so that
// call returns -1.
template <typename L>
L *member(vel_log_t *handle, L *vel_log::*m, const char *fn) {
    if (!handle || !(handle->*m)) {
        LOG_ERROR("%s:ptr is NULL", fn);
        return nullptr;
    }
    return handle->*m;
}

// The pointer points into the logger's own string and stays usable only while the handle lives.
const char *text(const std::string *s) {
    return s ? s->c_str() : nullptr;
}

}  // namespace

extern "C" {

vel_log_t *vel_mthread_log_create(const char *dir, const char *name, int32_t level) {
    return createLog(dir, name, level, &vel_log::safeLogger, "vel_mthread_log_create");
}

int32_t vel_mthread_log_destroy(vel_log_t *log) {
    return destroyLog(log, "vel_mthread_log_destroy");
}

int32_t vel_mthread_log_set_level(vel_log_t *log, int32_t level) {
    vellink::SafeLogger *l = member(log, &vel_log::safeLogger, "vel_mthread_log_set_level");
    return l ? l->setLevel(level) : -1;
}

const char *vel_mthread_log_get_dir(vel_log_t *log) {
    vellink::SafeLogger *l = member(log, &vel_log::safeLogger, "vel_mthread_log_get_dir");
    return l ? text(&l->dir()) : nullptr;
}

const char *vel_mthread_log_get_name(vel_log_t *log) {
    vellink::SafeLogger *l = member(log, &vel_log::safeLogger, "vel_mthread_log_get_name");
    return l ? text(&l->name()) : nullptr;
}

const char *vel_mthread_log_get_path(vel_log_t *log) {
    vellink::SafeLogger *l = member(log, &vel_log::safeLogger, "vel_mthread_log_get_path");
    return l ? text(&l->path()) : nullptr;
}

vel_log_t *vel_mthread_link_log_create(const char *dir, const char *name, int32_t level) {
    return createLog(dir, name, level, &vel_log::logger, "vel_mthread_link_log_create");
}

int32_t vel_mthread_link_log_destroy(vel_log_t *log) {
    return destroyLog(log, "vel_mthread_link_log_destroy");
}

int32_t vel_mthread_link_log_set_level(vel_log_t *log, int32_t level) {
    vellink::Logger *l = member(log, &vel_log::logger, "vel_mthread_link_log_set_level");
    return l ? l->setLevel(level) : -1;
}

const char *vel_mthread_link_log_get_dir(vel_log_t *log) {
    vellink::Logger *l = member(log, &vel_log::logger, "vel_mthread_link_log_get_dir");
    return l ? text(&l->dir()) : nullptr;
}

const char *vel_mthread_link_log_get_name(vel_log_t *log) {
    vellink::Logger *l = member(log, &vel_log::logger, "vel_mthread_link_log_get_name");
    return l ? text(&l->name()) : nullptr;
}

const char *vel_mthread_link_log_get_path(vel_log_t *log) {
    vellink::Logger *l = member(log, &vel_log::logger, "vel_mthread_link_log_get_path");
    return l ? text(&l->path()) : nullptr;
}

}  // extern "C"
