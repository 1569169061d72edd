// SHA-256 (FIPS 180-4) of a byte stream, for the firmware's fingerprint in the update history.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace kelvra::history {

class Sha256 {
public:
    Sha256();
    void update(std::span<const std::uint8_t> bytes);
    // The digest; the object is spent afterwards.
    std::array<std::uint8_t, 32> finish();

private:
    void block(const std::uint8_t* p);
    std::array<std::uint32_t, 8> h_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0;
};

// Lower-case hex of a digest.
std::string hexDigest(const std::array<std::uint8_t, 32>& digest);
// The hex digest and size of a file; false when it cannot be read.
bool hashFile(const std::filesystem::path& file, std::string& sha256, std::uint64_t& size);

}  // namespace kelvra::history
