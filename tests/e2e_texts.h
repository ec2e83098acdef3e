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
// "/strict /headers" the five on its address fields' lines.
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

// What "/strict /headers" shows and lists of list_mail.
inline const std::vector<std::string> list_mail_strict_headers_found = {
    "  linux-kernel-owner@vger.example-kernel.org",
    "  stefanr@s5r6.in-berlin.de",
    "  linux-kernel@vger.example-kernel.org",
    "  kim.lee@example.com",
    "  dev-team@green-communications.fr",
};
inline const char* const list_mail_strict_headers_list =
    "dev-team@green-communications.fr\r\n"
    "kim.lee@example.com\r\n"
    "linux-kernel-owner@vger.example-kernel.org\r\n"
    "linux-kernel@vger.example-kernel.org\r\n"
    "stefanr@s5r6.in-berlin.de\r\n";

// A message as a mail store keeps it (LF line ends), with a bounce address,
// identifiers (one folded), a folded To: field, an apostrophe in a local
// part, a link's parameter, and a forwarded message's headers in its body.
inline const char* const forwarded_mail =
    "Return-Path: <list-bounces+kim=example.org@lists.example.net>\n"
    "Delivered-To: kim@example.org\n"
    "Message-ID: <20101117170746.GB19488@rakim.example.net>\n"
    "References: <4CE3.2010@mail.example.com>\n"
    "\t<87d3@news.example.com>\n"
    "From: Tiarnan O'Corrain <tiarnan.o'corrain@cmg.example.com>\n"
    "To: Kim <kim@example.org>,\n"
    "\t916805@bugs.example.org\n"
    "Cc: dev-team@lists.example.net\n"
    "Subject: Fwd: see https://example.com/?email=web@example.com\n"
    "\n"
    "Forwarded, as asked by bob@example.org's team.\n"
    "\n"
    "---------- Forwarded message ----------\n"
    "From: Ann <ann@example.com>\n"
    "Message-ID: <CAF=x1@mail.example.com>\n"
    "To: Bob <bob@example.org>\n"
    "\n"
    "Thanks, ann@example.com\n";

// What "/strict" shows as it finds them in forwarded_mail, and lists: no
// identifier, the bounce address whole, the link's parameter cut at "=".
inline const std::vector<std::string> forwarded_mail_strict_found = {
    "  list-bounces+kim=example.org@lists.example.net",
    "  kim@example.org",
    "  tiarnan.o'corrain@cmg.example.com",
    "  916805@bugs.example.org",
    "  dev-team@lists.example.net",
    "  web@example.com",
    "  bob@example.org",
    "  ann@example.com",
};
inline const char* const forwarded_mail_strict_list =
    "916805@bugs.example.org\r\n"
    "ann@example.com\r\n"
    "bob@example.org\r\n"
    "dev-team@lists.example.net\r\n"
    "kim@example.org\r\n"
    "list-bounces+kim=example.org@lists.example.net\r\n"
    "tiarnan.o'corrain@cmg.example.com\r\n"
    "web@example.com\r\n";

// And with "/headers": the address fields' lines only, the forwarded
// message's too.
inline const std::vector<std::string> forwarded_mail_strict_headers_found = {
    "  list-bounces+kim=example.org@lists.example.net",
    "  kim@example.org",
    "  tiarnan.o'corrain@cmg.example.com",
    "  916805@bugs.example.org",
    "  dev-team@lists.example.net",
    "  ann@example.com",
    "  bob@example.org",
};
inline const char* const forwarded_mail_strict_headers_list =
    "916805@bugs.example.org\r\n"
    "ann@example.com\r\n"
    "bob@example.org\r\n"
    "dev-team@lists.example.net\r\n"
    "kim@example.org\r\n"
    "list-bounces+kim=example.org@lists.example.net\r\n"
    "tiarnan.o'corrain@cmg.example.com\r\n";

}  // namespace addrsieve::testing_support
