#pragma once
// Helpers for tests that change the environment and use scratch folders.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace test_support {

// True when the test runs under Wine rather than Windows itself: Wine's
// ntdll has an export of its own for its version.
inline bool under_wine() {
#if defined(_WIN32)
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// Sets (or, with none, unsets) an environment variable for the scope and
// restores the previous state afterwards.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        old_ = current();
        apply(value);
    }
    ~ScopedEnv() { apply(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::optional<std::string> current() const {
#if defined(_WIN32)
        SetLastError(ERROR_SUCCESS);
        const DWORD size = GetEnvironmentVariableA(name_.c_str(), nullptr, 0);
        if (size == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        std::string value(size, '\0');
        value.resize(GetEnvironmentVariableA(name_.c_str(), value.data(), size));
        return value;
#else
        if (const char* old = std::getenv(name_.c_str())) return std::string(old);
        return std::nullopt;
#endif
    }

    void apply(const std::optional<std::string>& value) {
#if defined(_WIN32)
        // The C runtime's copy cannot hold an empty value ("" removes the
        // variable there), but the process environment, which the program
        // reads and child processes inherit, can.
        _putenv_s(name_.c_str(), value ? value->c_str() : "");
        SetEnvironmentVariableA(name_.c_str(), value ? value->c_str() : nullptr);
#else
        if (value) {
            setenv(name_.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
#endif
    }

    std::string name_;
    std::optional<std::string> old_;
};

// An empty folder named after the running test and the test process, removed
// afterwards. A death test's child process, which runs the test again,
// inherits the parent's name for it through the environment.
class TestFolder {
public:
    TestFolder() {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::path(testing::TempDir()) /
                (std::string("zelvin_") + owner() + "_" + info->test_suite_name() + "_" + info->name());
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TestFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    static std::string owner() {
        constexpr const char* VARIABLE = "ZELVIN_TEST_OWNER";
        if (const char* inherited = std::getenv(VARIABLE)) return inherited;
#if defined(_WIN32)
        const std::string pid = std::to_string(_getpid());
        _putenv_s(VARIABLE, pid.c_str());
#else
        const std::string pid = std::to_string(getpid());
        setenv(VARIABLE, pid.c_str(), 1);
#endif
        return pid;
    }

    std::filesystem::path path_;
};

inline std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    std::string text(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace test_support
