#include "PreviewTestSupport.h"
class PreviewAccountsTest : public QObject { Q_OBJECT private slots: void none() {} };
int runPreviewAccountsTests(int argc, char** argv) { PreviewAccountsTest t; return QTest::qExec(&t, argc, argv); }
#include "tst_PreviewAccounts.moc"
