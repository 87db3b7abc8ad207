#include "configurator/shell/about_dlg.h"

#include <QLabel>
#include <QPushButton>

#include "resources/bitmaps.h"
#include "resources/dialog_units.h"
#include "resources/resource_ids.h"

namespace {

constexpr int kTemplateWidth = 171;
constexpr int kTemplateHeight = 55;
constexpr int kIconPixels = 32;

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    const tolva::DialogUnits units = tolva::ApplyDialogTemplate(*this, QString::fromUtf8(kAppTitle),
                                                                kTemplateWidth, kTemplateHeight);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("IDR_MAINFRAME"));
    icon->setPixmap(tolva::ApplicationIcon().pixmap(kIconPixels, kIconPixels));
    icon->setGeometry(units.X(11), units.Y(17), kIconPixels, kIconPixels);
    auto* version = new QLabel(QStringLiteral("Tolva Version 1.00"), this);
    version->setObjectName(QStringLiteral("version"));
    tolva::PlaceItem(version, units, 40, 10, 63, 8);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("IDOK"));
    ok->setDefault(true);
    tolva::PlaceItem(ok, units, 114, 7, 50, 14);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
