// Small helpers shared by the capture tests: a private temporary folder,
// whole-file reads, little-endian reads, and the fake encoder's controls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/wav.h"

namespace capture_test {

using support::TempDir;

std::vector<uint8_t> ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// Size as the file system reports it (what has reached the system).
uint64_t FileSize(const std::string& path);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
using support::U16At;
using support::U32At;

// The fake encoder's behaviour and log (environment variables it reads).
class FakeEncoder {
public:
    // Logs into dir; behaviour as in fake_encoder.cpp.
    FakeEncoder(const TempDir& dir, const std::string& behaviour = "");
    ~FakeEncoder();
    void SetBehaviour(const std::string& behaviour);
    // The log lines so far.
    std::vector<std::string> Log() const;
    // Only the lines starting with prefix.
    std::vector<std::string> Lines(const std::string& prefix) const;
    void ClearLog();

private:
    std::string m_LogPath;
};

// Names the wrapper loads the fake modules by.
const char* FakeEncoderName();
const char* FakeEncoderWithoutVersionName();
const char* FakeEncoderWithoutVbrHeaderName();
// A module name that resolves to nothing.
const char* MissingEncoderName();

void SetEnv(const char* name, const std::string& value);

using support::Ramp16;

}  // namespace capture_test
