/*
 * Reads and writes whole files for the tests and steers the fake encoder through two process
 * environment variables. A FakeEncoder object sets both for its lifetime, one for the log's path
 * and one for the behaviour, and its log methods read that file back from disk. The environment
 * belongs to the whole process, so two such objects must not overlap: the first one destroyed
 * clears the variables for both.
 */
#include "support.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace fs = std::filesystem;

namespace capture_test {

std::vector<uint8_t> ReadFile(const std::string& path) {
    // A file that cannot be opened gives an empty vector, just as an empty file does.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) { return fs::exists(path); }

uint64_t FileSize(const std::string& path) { return fs::file_size(path); }

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
    // A null value deletes the variable. The C runtime keeps its own copy of the environment, so
    // getenv does not see this change.
    SetEnvironmentVariableA(name, value.empty() ? nullptr : value.c_str());
#else
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
#endif
}

FakeEncoder::FakeEncoder(const TempDir& dir, const std::string& behaviour)
    : m_LogPath(dir.Path("fake-encoder.log")) {
    SetEnv("TELMARIN_FAKE_ENCODER_LOG", m_LogPath);
    SetEnv("TELMARIN_FAKE_ENCODER", behaviour);
}

FakeEncoder::~FakeEncoder() {
    SetEnv("TELMARIN_FAKE_ENCODER_LOG", "");
    SetEnv("TELMARIN_FAKE_ENCODER", "");
}

void FakeEncoder::SetBehaviour(const std::string& behaviour) { SetEnv("TELMARIN_FAKE_ENCODER", behaviour); }

std::vector<std::string> FakeEncoder::Log() const {
    std::vector<std::string> lines;
    std::ifstream in(m_LogPath, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::vector<std::string> FakeEncoder::Lines(const std::string& prefix) const {
    std::vector<std::string> out;
    // A line shorter than the prefix does not match; an empty prefix matches every line.
    for (const std::string& line : Log())
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    return out;
}

// The result is ignored, so clearing a log that does not exist yet does no harm.
void FakeEncoder::ClearLog() { std::remove(m_LogPath.c_str()); }

const char* FakeEncoderName() { return TELMARIN_FAKE_ENCODER; }
const char* FakeEncoderWithoutVersionName() { return TELMARIN_FAKE_ENCODER_NO_VERSION; }
const char* FakeEncoderWithoutVbrHeaderName() { return TELMARIN_FAKE_ENCODER_NO_VBR_HEADER; }
#ifdef _WIN32
const char* MissingEncoderName() { return "telmarin_no_such_encoder.dll"; }
#else
const char* MissingEncoderName() { return "libtelmarin_no_such_encoder.so"; }
#endif

}  // namespace capture_test
