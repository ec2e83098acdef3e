#pragma once
// What the end-to-end tests of every platform expect to see: the banner's
// five lines, and a small message to harvest.

#include <string>
#include <vector>

namespace addrsieve::testing_support {

inline const std::vector<std::string> banner = {
    "addrsieve // by the addrsieve developers // addrsieve.example.org",
    "harvests all unique email addresses from a file or set of files",
    "-> usage: addrsieve files.ext (wildcards are ok) [/headers]",
    "-> output is to stdio",
    "-> /headers specifies that only from/to addresses should be used",
};

// 167 bytes. All of it gives ann@example.org, bob@example.net,
// noreply@example.org, carol.jones@mail.example.com and bob@example.net.;
// its From: and To: lines alone the first two.
inline const char* const message =
    "From: Ann Example <Ann@Example.org>\r\n"
    "To: bob@example.net, 123@example.net\r\n"
    "Reply-To: noreply@example.org\r\n"
    "\r\n"
    "Write to Carol.Jones@Mail.Example.com or bob@example.net.\r\n";

}  // namespace addrsieve::testing_support
