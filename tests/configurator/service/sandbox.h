#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "configurator/shell/process_starter.h"
#include "tests/support/fake_systemd/fake_systemd_bus.h"

namespace tolva::test {

// A private folder for one test: the registry (TAMSEL_REGISTRY) and the working directory
// live in it; message boxes and modal dialogs are answered through their hooks. Everything is
// restored on destruction.
class RegistrySandbox {
  public:
    RegistrySandbox();
    ~RegistrySandbox();
    RegistrySandbox(const RegistrySandbox&) = delete;
    RegistrySandbox& operator=(const RegistrySandbox&) = delete;

    QString Path(const QString& relative) const { return dir_.filePath(relative); }
    // Creates a key (and its parents) below HKEY_LOCAL_MACHINE.
    void CreateKey(const char* keyPath) const;
    void SetDword(const char* keyPath, const char* name, quint32 value) const;
    void SetString(const char* keyPath, const char* name, const QByteArray& text) const;
    // A value file's content as stored ("dword:..." or "sz:..."); empty when there is none.
    QByteArray StoredValue(const char* keyPath, const char* name) const;
    bool KeyExists(const char* keyPath) const;

  private:
    QString KeyFolder(const char* keyPath) const;

    QTemporaryDir dir_;
    QString previousDir_;
    QByteArray previousRegistry_;
};

// A program start the commands asked for, with the number of message boxes shown before it.
struct RecordedLaunch {
    ProcessLaunch launch;
    std::size_t messagesBefore;
};

// RegistrySandbox plus the shared stand-in for systemd (a FakeSystemdBus over a private unit
// folder), and program starts recorded instead of made.
class ServiceSandbox : public RegistrySandbox {
    tamsel::test::FakeServiceManager manager_;  // made first: `bus` below is its stand-in

  public:
    ServiceSandbox();
    ~ServiceSandbox();

    // Registers ZORVIC as if installed earlier, in the given systemd active state.
    void InstallUnit(const char* activeState) const;
    bool UnitExists() const;
    QByteArray UnitFile() const;
    // Hands the service manager back its real systemd connection.
    void UseRealSystemd() const;

    const std::shared_ptr<tamsel::test::FakeSystemdBus> bus = manager_.bus;
    std::vector<RecordedLaunch> launches;
    bool startSucceeds = true;
};

}  // namespace tolva::test
