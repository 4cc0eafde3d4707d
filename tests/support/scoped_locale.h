#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace paginor::testing {

// The user's locale (LC_ALL) for the life of the object, as a session would set it; what was set
// before comes back after.
class ScopedLocale {
public:
    explicit ScopedLocale(const char* locale) {
        if (const char* value = std::getenv("LC_ALL")) {
            m_before = value;
        }
        setenv("LC_ALL", locale, 1);
    }
    ~ScopedLocale() {
        if (m_before) {
            setenv("LC_ALL", m_before->c_str(), 1);
        } else {
            unsetenv("LC_ALL");
        }
    }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

private:
    std::optional<std::string> m_before;
};

}  // namespace paginor::testing
