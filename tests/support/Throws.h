#pragma once
// The message of the lumbra::Error that an action raises; a test failure when it raises none.

#include "common/Error.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace lumbra::test {

inline std::string Throws(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& e) {
        return e.what();
    }
    ADD_FAILURE() << "no Error was raised";
    return {};
}

}  // namespace lumbra::test
