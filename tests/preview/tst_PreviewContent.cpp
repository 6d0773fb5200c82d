#include "PreviewTestSupport.h"
class PreviewContentTest : public QObject { Q_OBJECT private slots: void none() {} };
int runPreviewContentTests(int argc, char** argv) { PreviewContentTest t; return QTest::qExec(&t, argc, argv); }
#include "tst_PreviewContent.moc"
