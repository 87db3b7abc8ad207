#include "tests/configurator/service/sandbox.h"

#include <QDir>
#include <QFile>

#include "platform/registry.h"
#include "resources/message_box.h"
#include "resources/modal_runner.h"

namespace tolva::test {

namespace reg = tamsel::platform;

namespace {

constexpr char kUnitFileName[] = "ZORVIC.service";

void Restore(const char* name, const QByteArray& previous) {
    if (previous.isNull()) {
        qunsetenv(name);
    } else {
        qputenv(name, previous);
    }
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

RegistrySandbox::RegistrySandbox()
    : previousDir_(QDir::currentPath()), previousRegistry_(qgetenv("TAMSEL_REGISTRY")) {
    QDir().mkpath(Path(QStringLiteral("registry")));
    QDir().mkpath(Path(QStringLiteral("work")));
    qputenv("TAMSEL_REGISTRY", QFile::encodeName(Path(QStringLiteral("registry"))));
    QDir::setCurrent(Path(QStringLiteral("work")));
    MessageBoxHook::Enable();
    MessageBoxHook::Clear();
    ModalHook::Disable();
    ModalHook::Enable();
}

RegistrySandbox::~RegistrySandbox() {
    ModalHook::Disable();
    MessageBoxHook::Disable();
    QDir::setCurrent(previousDir_);
    Restore("TAMSEL_REGISTRY", previousRegistry_);
}

void RegistrySandbox::CreateKey(const char* keyPath) const {
    reg::HKEY key;
    reg::RegCreateKeyEx(reg::HKEY_LOCAL_MACHINE, keyPath, 0, reg::KEY_ALL_ACCESS, &key);
}

void RegistrySandbox::SetDword(const char* keyPath, const char* name, quint32 value) const {
    reg::HKEY key;
    reg::RegCreateKeyEx(reg::HKEY_LOCAL_MACHINE, keyPath, 0, reg::KEY_ALL_ACCESS, &key);
    reg::RegSetDwordValue(key, name, value);
}

void RegistrySandbox::SetString(const char* keyPath, const char* name,
                                const QByteArray& text) const {
    reg::HKEY key;
    reg::RegCreateKeyEx(reg::HKEY_LOCAL_MACHINE, keyPath, 0, reg::KEY_ALL_ACCESS, &key);
    reg::RegSetStringValue(key, name, text.toStdString());
}

QString RegistrySandbox::KeyFolder(const char* keyPath) const {
    return Path(QStringLiteral("registry/") + QString::fromUtf8(keyPath).replace('\\', '/'));
}

QByteArray RegistrySandbox::StoredValue(const char* keyPath, const char* name) const {
    return ReadFile(KeyFolder(keyPath) + QLatin1Char('/') + QString::fromUtf8(name));
}

bool RegistrySandbox::KeyExists(const char* keyPath) const {
    return QDir(KeyFolder(keyPath)).exists();
}

ServiceSandbox::ServiceSandbox() : previousUnitDir_(qgetenv("TAMSEL_SYSTEMD_UNIT_DIR")) {
    QDir().mkpath(Path(QStringLiteral("units")));
    qputenv("TAMSEL_SYSTEMD_UNIT_DIR", QFile::encodeName(Path(QStringLiteral("units"))));
    reg::SetSystemdBusForTest(bus);
    SetProcessStarterForTest([this](const ProcessLaunch& launch) {
        launches.push_back({launch, MessageBoxHook::Shown().size()});
        return startSucceeds;
    });
}

ServiceSandbox::~ServiceSandbox() {
    SetProcessStarterForTest({});
    reg::SetSystemdBusForTest(nullptr);
    Restore("TAMSEL_SYSTEMD_UNIT_DIR", previousUnitDir_);
}

void ServiceSandbox::InstallUnit(const char* activeState) const {
    QFile unit(Path(QStringLiteral("units/") + QLatin1String(kUnitFileName)));
    if (unit.open(QIODevice::WriteOnly)) {
        unit.write("[Service]\nExecStart=\"/opt/tamsel/zorvic\"\n");
    }
    bus->activeStates[kUnitFileName] = activeState;
}

bool ServiceSandbox::UnitExists() const {
    return QFile::exists(Path(QStringLiteral("units/") + QLatin1String(kUnitFileName)));
}

QByteArray ServiceSandbox::UnitFile() const {
    return ReadFile(Path(QStringLiteral("units/") + QLatin1String(kUnitFileName)));
}

void ServiceSandbox::UseRealSystemd() const {
    reg::SetSystemdBusForTest(nullptr);
}

}  // namespace tolva::test
