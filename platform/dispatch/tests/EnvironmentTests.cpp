// The program's view of its environment: the process's own variables, read once, with overrides a
// test puts in place for a scope, readable from any thread while they change.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Environment.hpp"

namespace platform {
namespace {

std::optional<std::string> real(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

TEST(Environment, OverridesLayerOverTheProcessVariablesAndComeOffInReverse) {
    const auto path = real("PATH");
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(Environment::value("PATH"), path);
    EXPECT_EQ(Environment::value("TERVOLO_ENVIRONMENT_TEST_UNSET"), std::nullopt);
    {
        Environment::Override outer("PATH", "/outer");
        EXPECT_EQ(Environment::value("PATH"), "/outer");
        {
            Environment::Override unset("PATH", nullptr);
            EXPECT_EQ(Environment::value("PATH"), std::nullopt);
            EXPECT_EQ(Environment::all().count("PATH"), 0u);
            Environment::Override inner("PATH", std::string("/inner"));
            EXPECT_EQ(Environment::value("PATH"), "/inner");
            EXPECT_EQ(Environment::all().at("PATH"), "/inner");
        }
        EXPECT_EQ(Environment::value("PATH"), "/outer");
        Environment::Override empty("TERVOLO_ENVIRONMENT_TEST_UNSET", "");
        EXPECT_EQ(Environment::value("TERVOLO_ENVIRONMENT_TEST_UNSET"), "");
        EXPECT_EQ(Environment::nonEmptyValue("TERVOLO_ENVIRONMENT_TEST_UNSET"), std::nullopt);
    }
    EXPECT_EQ(Environment::value("PATH"), path);
    EXPECT_EQ(Environment::all().at("PATH"), *path);
    EXPECT_EQ(Environment::value("TERVOLO_ENVIRONMENT_TEST_UNSET"), std::nullopt);
    // The process's own environment was never touched.
    EXPECT_EQ(real("PATH"), path);
    EXPECT_EQ(real("TERVOLO_ENVIRONMENT_TEST_UNSET"), std::nullopt);
}

// Readers on other threads while a test sets and clears values: every read is one of the values
// set, never a torn or stale table (with setenv under getenv this crashed a reader now and then).
TEST(Environment, ValuesChangeSafelyWhileOtherThreadsReadThem) {
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                const auto value = Environment::value("TERVOLO_ENVIRONMENT_TEST_RACE");
                if (value && *value != "a" && *value != std::string(1000, 'b')) ++wrong;
                (void)Environment::value("PATH");
            }
        });
    }
    for (int i = 0; i < 20000; ++i) {
        Environment::Override first("TERVOLO_ENVIRONMENT_TEST_RACE", "a");
        Environment::Override second("TERVOLO_ENVIRONMENT_TEST_RACE", std::string(1000, 'b'));
        Environment::Override other("TERVOLO_ENVIRONMENT_TEST_OTHER_" + std::to_string(i % 50), "x");
    }
    done = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(Environment::value("TERVOLO_ENVIRONMENT_TEST_RACE"), std::nullopt);
}

}  // namespace
}  // namespace platform
