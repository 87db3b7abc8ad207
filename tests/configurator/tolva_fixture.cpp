#include "tests/configurator/tolva_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "resources/message_box.h"
#include "resources/modal_runner.h"

namespace tolva::test {

TolvaFolder::TolvaFolder()
    : previousDir_(QDir::currentPath()),
      previousRegistry_(qgetenv("TAMSEL_REGISTRY")),
      previousAdminProfiles_(qgetenv("TAMSEL_ADMIN_PROFILES")),
      previousUserData_(qgetenv("XDG_DATA_HOME")) {
    QDir().mkpath(RegistryFolder());
    qputenv("TAMSEL_REGISTRY", QFile::encodeName(RegistryFolder()));
    qputenv("TAMSEL_ADMIN_PROFILES", QFile::encodeName(Path(kAdminProfileFolder)));
    qputenv("XDG_DATA_HOME", QFile::encodeName(Path(kUserDataFolder)));
    QDir::setCurrent(dir_.path());
    MessageBoxHook::Enable();
    MessageBoxHook::Clear();
    ModalHook::Disable();
    ModalHook::Enable();
}

TolvaFolder::~TolvaFolder() {
    ModalHook::Disable();
    MessageBoxHook::Disable();
    QDir::setCurrent(previousDir_);
    qputenv("TAMSEL_REGISTRY", previousRegistry_);
    qputenv("TAMSEL_ADMIN_PROFILES", previousAdminProfiles_);
    if (previousUserData_.isNull()) {
        qunsetenv("XDG_DATA_HOME");
    } else {
        qputenv("XDG_DATA_HOME", previousUserData_);
    }
}

QString TolvaFolder::Path(const QString& relative) const {
    return relative.isEmpty() ? dir_.path() : dir_.filePath(relative);
}

void TolvaFolder::Write(const QString& relative, const QByteArray& content) const {
    const QString path = Path(relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(content);
    }
}

QByteArray TolvaFolder::Read(const QString& relative) const {
    QFile file(Path(relative));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool TolvaFolder::Exists(const QString& relative) const {
    return QFileInfo::exists(Path(relative));
}

QString TolvaFolder::RegistryFolder() const {
    return dir_.filePath(QStringLiteral("registry"));
}

QByteArray Describe(const CDomainEntry& e) {
    return QByteArrayList{e.szName,
                          e.szEmail,
                          e.szProvider,
                          QByteArray::number(e.nAuto),
                          QByteArray::number(e.nInterval),
                          e.szSubdomain,
                          e.szSetPassword,
                          e.szDomain,
                          e.szUserId,
                          e.szPassword}
        .join('|');
}

QByteArray Record(const QByteArray& name, const QByteArray& provider,
                  const QByteArray& domainValue) {
    return name + "\nme@example.jp\n" + provider + " 1 28 host setpw " + domainValue +
           "\nuser pass\n";
}

void WriteStandardProfiles(const TolvaFolder& folder) {
    folder.Write(QStringLiteral("tbl/myprov.ini"),
                 "name=My provider\nurl=http://example.jp/update\n[DOMAINLIST]\ndom1=dv1\n"
                 "dom2=dv2\n");
}

}  // namespace tolva::test
