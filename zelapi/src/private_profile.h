// Reading an ini-style profile the way the Windows private-profile functions do, which is what the
// machine's configuration file is written for: section and key names match without regard to
// case, the first matching section and key win, spaces around names and values are dropped, one
// pair of matching quotes around a value is removed, and a value is cut to the caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zel {

class PrivateProfile {
  public:
    // Loads the file; nullopt when it cannot be read.
    static std::optional<PrivateProfile> load(const std::string &path);
    explicit PrivateProfile(std::string content) : content_(std::move(content)) {}

    // The value cut to bufferSize - 1 characters (the room a caller's buffer leaves for the NUL),
    // or def when the key is absent.
    std::string getString(std::string_view section, std::string_view key, std::string_view def,
                          size_t bufferSize) const;
    // The leading decimal number of the value (0 when it has none); def when the key is absent or
    // its value empty.
    int32_t getInt(std::string_view section, std::string_view key, int32_t def) const;

  private:
    std::optional<std::string_view> find(std::string_view section, std::string_view key) const;
    std::string content_;
};

// The machine addresses of ZEL_Device.ini.
struct DeviceProfile {
    std::string ip;
    std::string ipSpare;
    int32_t port = 20;
    int32_t timeout = 20;
};
DeviceProfile readDeviceProfile(const PrivateProfile &profile);

}  // namespace zel
