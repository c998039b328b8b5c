#include "support/TestSupport.h"

#include <QApplication>
#include <QTest>

namespace vorlix::test {

TFormFixture::TFormFixture()
{
    const std::string ini = SettingsFile();
    Form = std::make_unique<TVorlixForm>(Doubles.Services(), QString::fromStdString(ini));
    Form->PumpIntervalMs = 0;
}

void TFormFixture::ShowActive()
{
    Form->show();
    Form->activateWindow();
    QApplication::setActiveWindow(Form.get());
    // Offscreen the window may never report active; the tests check what they need.
    (void)QTest::qWaitForWindowActive(Form.get(), 1000);
}

} // namespace vorlix::test
