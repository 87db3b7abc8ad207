#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QString>
#include <optional>

namespace tolva {

// Where the service leaves what its last pass found as the public address: below the working
// folder, beside the address caches, under a name no entry can take. Tolva only reads it.
inline constexpr char kDetectionFile[] = "gip/'detection";
// What the service's last look for this machine's IPv6 address found, beside it: written after a
// pass that looked (one with an entry that registers IPv6).
inline constexpr char kIPv6DetectionFile[] = "gip/'detection6";

// The record's content as the service writes it: "key=value" lines ("address=", "time=",
// "source=", "sites=", "reason=", and when they apply "last=" and "shared="); keys Tolva does not
// know are passed over.
struct Detection {
    enum class Source {
        kLocal,     // the machine's own interface has a public address; no site was asked
        kAgreed,    // two echo sites gave the same address
        kSingle,    // only one operator's echo sites answered (and, when the list names others,
                    // with the address found last)
        kUserSite,  // the user's own echo site from the settings, asked alone
        kNone,      // nothing found
    };
    Source source = Source::kNone;
    QByteArray address;  // dotted IPv4; empty exactly when nothing was found
    QDateTime time;      // when the detection finished
    QByteArrayList sites;
    // With kNone: "no-answer", "disagree", "unconfirmed", "no-ipv4", or what a newer service says.
    QByteArray reason;
    // With kNone: the address an earlier pass found, which a lone answer must repeat; empty when
    // none was found or the record does not say.
    QByteArray last;
    // The source address of the machine's IPv4 route when it lies in 100.64.0.0/10: the ISP shares
    // the public address among its customers (CGNAT). Empty otherwise.
    QByteArray shared;
};

// Four decimal numbers of 0 to 255 without leading zeros: an address as the service writes it.
bool IsDottedAddress(const QByteArray& text);

// The record, or nothing when the content is not one (a required key missing or twice, an
// unknown source, an address that is no dotted IPv4, anything but printable ASCII lines).
std::optional<Detection> ParseDetectionRecord(const QByteArray& content);

// The IPv6 record: "address=" (empty when none was found) and "time=" lines; other keys are
// passed over.
struct IPv6Detection {
    QByteArray address;
    QDateTime time;
};

// Hexadecimal groups and colons (an IPv4 tail allowed), as the service writes an IPv6 address.
bool IsIPv6Address(const QByteArray& text);

// The IPv6 record, or nothing when the content is not one.
std::optional<IPv6Detection> ParseIPv6DetectionRecord(const QByteArray& content);

// What the file says, read now.
struct DetectionState {
    enum class File { kMissing, kRead, kDamaged, kUnreadable };
    File file = File::kMissing;
    Detection detection;  // when read
    int error = 0;        // errno, when unreadable
    // The IPv6 record when it is there and reads as one; nothing otherwise (a service that has
    // not looked for an IPv6 address writes none).
    std::optional<IPv6Detection> ipv6;
};

// Reads the records below the working folder. Never writes anything, never follows a symbolic
// link and never blocks on something that is no regular file.
DetectionState ReadDetectionState();

// One sentence for the status bar, and for its tooltip how the address was found or why it was
// not and what the user can do; the IPv6 address after the IPv4 one, when its record is there.
struct DetectionTexts {
    QString status;
    QString tip;
};
DetectionTexts DescribeDetection(const DetectionState& state);

}  // namespace tolva
