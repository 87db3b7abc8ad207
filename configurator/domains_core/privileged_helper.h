#pragma once
// Tolva's side of the privileged helper: the writes an ordinary user may not do (the domain
// table in the install folder, the settings key) go through `pkexec <folder>/tolva-helper`,
// authorised by polkit. Root never uses it: it writes directly.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace tolva {

// Where the helper is and what it writes: the folder it lives in, whose ddns.tbl it saves, and
// the registry folder it writes the settings in.
struct HelperSite {
    QString folder;        // by default the folder of this program (Tolva's install folder)
    QString registryRoot;  // by default the installed registry's folder
};

enum class HelperStatus {
    Done,
    NotAuthorized,      // polkit refused
    Dismissed,          // the user dismissed the authentication
    NoAgent,            // authentication was needed and no agent could ask for it
    PolkitUnreachable,  // polkit could not be asked
    HelperNotRun,       // pkexec could not start the helper
    PkexecFailed,       // pkexec ended with 127 for a reason it did not say plainly
    NoPkexec,           // pkexec is not installed
    RefusedInput,       // the helper would not take what it was given
    UnsafeFolder,       // a folder it would write in is not root's alone
    NotAFile,           // ddns.tbl is no regular file
    WriteFailed,        // reading the input or writing failed
    Failed,             // any other end (not run as root, not understood, killed)
};

struct HelperResult {
    HelperStatus status = HelperStatus::Failed;
    int exitCode = -1;
    QString detail;  // the helper's (or pkexec's) telling line on standard error
};

HelperSite CurrentHelperSite();
// The helper program: the site's folder and the helper's name.
QString HelperProgram();

// Whether a write that this process may not do itself can go through the helper: the process
// is not root and the helper program is in place.
bool HelperAvailable();
// Whether the helper saves the table of `folder`: it is the helper's own folder (the same
// folder, not a folder of the same name).
bool HelperSavesTableIn(const QString& folder);
// Whether the helper writes the settings in the registry folder `root`.
bool HelperWritesRegistry(const QString& root);

// Runs the helper through pkexec with the arguments given and `input` on its standard input,
// and waits for its end (authentication included).
HelperResult RunHelper(const QStringList& arguments, const QByteArray& input = QByteArray());

// Why the helper's write did not happen and what to do, for the user, in Japanese. A member of
// the table group is never told to join it.
QString HelperFailureReason(const HelperResult& result);

// Lets tests put the helper, and the folders it writes, somewhere else; nothing restores the
// defaults.
void SetHelperSiteForTest(std::optional<HelperSite> site);

}  // namespace tolva
