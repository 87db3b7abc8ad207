#pragma once
// What an entry's requests send, as one keyed fingerprint: the entry's table lines as Tolva writes
// them, with the address choice (the seventh word of line 3) where it is not IPv4 alone. A record
// that registers IPv4 alone gives the same text with or without a "4", so the fingerprints kept
// from before the choice existed still match.
//
// The lines hold passwords, so the fingerprint is an HMAC-SHA-256 keyed with a random key that
// only the service may read (gip/'refused/'key, mode 0600): the fingerprints kept in readable
// files give nothing to test a guessed password against.

#include <optional>
#include <string>
#include <string_view>

#include "service/engine/domain_table.h"

namespace zorvic {

// The folder of the key under gip/ (shared with the refusal records, whose fingerprints it keys),
// the key's name in it, and its size.
inline constexpr std::string_view kFingerprintKeyFolder = "'refused";
inline constexpr std::string_view kFingerprintKeyName = "'key";
inline constexpr std::size_t kFingerprintKeyBytes = 32;
// Temporaries of a key being written are named this prefix and a few random characters.
inline constexpr std::string_view kFingerprintKeyTempPrefix = "'tmp-";
// A fingerprint is SHA-256 sized, in lower-case hex.
inline constexpr std::size_t kFingerprintDigits = 64;

// The text a fingerprint is taken of.
std::string SentLines(const DomainEntry& entry);

// The key in the open key folder; made there when it is missing (or damaged) and `make` is set.
std::optional<std::string> LoadFingerprintKey(int keyFolder, bool make);

// The fingerprint of the entry under `key`, in hex; empty when it cannot be made.
std::string FingerprintWithKey(std::string_view key, const DomainEntry& entry);

// The service's key (gip/'refused/'key under mPath); made when it is missing and `make` is set;
// nothing when there is none, or none can be made.
std::optional<std::string> LoadServiceKey(bool make);

// The entry's fingerprint under the service's key; empty when there is no key and `makeKey` is
// false, or no key can be made.
std::string EntryFingerprint(const DomainEntry& entry, bool makeKey);

// True for two equal fingerprints, compared in constant time; an empty one equals none.
bool SameFingerprint(std::string_view a, std::string_view b);

// True for a text that has a fingerprint's form.
bool IsFingerprint(std::string_view text);

}  // namespace zorvic
