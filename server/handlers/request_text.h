// The JSON text of the request body whose handler runs on this thread. The dispatcher sets it
// around each handler call, so that the handlers can refuse what the parsed tree no longer shows
// (a text holding U+0000: guarded() in params.h). Header-only, so that the dispatcher needs no
// link to the handlers.
#pragma once

#include <string_view>

namespace handlers {

inline thread_local std::string_view tlsRequestText;

class RequestText {
  public:
    explicit RequestText(std::string_view text) : previous_(tlsRequestText) { tlsRequestText = text; }
    ~RequestText() { tlsRequestText = previous_; }
    RequestText(const RequestText &) = delete;
    RequestText &operator=(const RequestText &) = delete;

  private:
    std::string_view previous_;
};

}  // namespace handlers
