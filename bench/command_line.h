/*
 * Parses arguments by consumption: each accessor removes the first match from the shared list, so
 * what remains was not recognised. A repeated option therefore leaves its second copy behind.
 */
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

// "--name value" and "--flag" arguments of the bench programs; unknown names are errors.
class CommandLine {
public:
    CommandLine(int argc, char** argv) : m_arguments(argv + 1, argv + argc) {}

    bool flag(const std::string& name) {
        for (std::size_t i = 0; i < m_arguments.size(); ++i) {
            if (m_arguments[i] == name) {
                m_arguments.erase(m_arguments.begin() + static_cast<long>(i));
                return true;
            }
        }
        return false;
    }

    // The loop stops one short of the end, so a name without a value after it is not matched: a
    // trailing "--url" yields the fallback and stays in leftover().
    std::string text(const std::string& name, const std::string& fallback) {
        for (std::size_t i = 0; i + 1 < m_arguments.size(); ++i) {
            if (m_arguments[i] == name) {
                const std::string value = m_arguments[i + 1];
                m_arguments.erase(m_arguments.begin() + static_cast<long>(i),
                                  m_arguments.begin() + static_cast<long>(i) + 2);
                return value;
            }
        }
        return fallback;
    }

    double number(const std::string& name, double fallback) {
        const std::string value = text(name, "");
        // strtod yields 0 for text that does not start with a number, not the fallback.
        return value.empty() ? fallback : std::strtod(value.c_str(), nullptr);
    }

    // Whatever no accessor claimed; call after all of them.
    const std::vector<std::string>& leftover() const { return m_arguments; }

private:
    std::vector<std::string> m_arguments;
};

}  // namespace bench
