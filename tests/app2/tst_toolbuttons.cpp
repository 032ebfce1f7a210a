/*
 * Declares a test class with no test slots yet and passes it to QV_APP_TEST_MAIN.
 */
#include "AppHarness.h"
class ToolButtonsTest : public QObject
{
    Q_OBJECT
};
QV_APP_TEST_MAIN(ToolButtonsTest)
#include "tst_toolbuttons.moc"
