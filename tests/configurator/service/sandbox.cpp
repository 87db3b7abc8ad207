#include "tests/configurator/service/sandbox.h"

#include <QDir>
#include <QFile>

#include "platform/registry.h"
#include "resources/message_box.h"
#include "resources/modal_runner.h"

namespace tolva::test {

namespace reg = tamsel::platform;

namespace {

constexpr char kServiceName[] = "ZORVIC";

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

ServiceSandbox::ServiceSandbox() {
    SetProcessStarterForTest([this](const ProcessLaunch& launch) {
        launches.push_back({launch, MessageBoxHook::Shown().size()});
        return startSucceeds;
    });
}

ServiceSandbox::~ServiceSandbox() {
    SetProcessStarterForTest({});
}

void ServiceSandbox::InstallUnit(const char* activeState) const {
    manager_.InstallUnit(kServiceName, activeState);
}

bool ServiceSandbox::UnitExists() const {
    return manager_.UnitExists(kServiceName);
}

QByteArray ServiceSandbox::UnitFile() const {
    return QByteArray::fromStdString(manager_.UnitFile(kServiceName));
}

void ServiceSandbox::UseRealSystemd() const {
    manager_.UseRealSystemd();
}

}  // namespace tolva::test
