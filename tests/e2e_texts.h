#pragma once
// What the end-to-end tests of every platform expect to see: the banner's
// five lines, and small messages to harvest.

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

// 445 bytes of a mailing list's mail, with LF line ends as Unix keeps it.
// Read by the default rule it gives cut and wrong addresses (the
// hyphen ends one); read with "/strict", the seven real ones, and with
// "/strict /headers" the two on its From: and To: lines.
inline const char* const list_mail =
    "From list-owner@lists.example-project.org Mon Dec  7 10:00:00 2026\n"
    "Return-Path: <linux-kernel-owner@vger.example-kernel.org>\n"
    "From: Stefan Richter <stefanr@s5r6.in-berlin.de>\n"
    "To: linux-kernel@vger.example-kernel.org\n"
    "Cc: Kim Lee <Kim.Lee@Example.COM>\n"
    "Reply-To: dev-team@green-communications.fr\n"
    "Subject: Re: [PATCH] getty@.service\n"
    "\n"
    "Kim wrote to kim.lee@example.com. Try pnpm@7.x, or ask\n"
    "x@green-communications.fr -- logs at mach_print@@glibc_2.32.\n";

// What "/strict" shows as it finds them, and lists.
inline const std::vector<std::string> list_mail_strict_found = {
    "  list-owner@lists.example-project.org",
    "  linux-kernel-owner@vger.example-kernel.org",
    "  stefanr@s5r6.in-berlin.de",
    "  linux-kernel@vger.example-kernel.org",
    "  kim.lee@example.com",
    "  dev-team@green-communications.fr",
    "  x@green-communications.fr",
};
inline const char* const list_mail_strict_list =
    "dev-team@green-communications.fr\r\n"
    "kim.lee@example.com\r\n"
    "linux-kernel-owner@vger.example-kernel.org\r\n"
    "linux-kernel@vger.example-kernel.org\r\n"
    "list-owner@lists.example-project.org\r\n"
    "stefanr@s5r6.in-berlin.de\r\n"
    "x@green-communications.fr\r\n";

}  // namespace addrsieve::testing_support
