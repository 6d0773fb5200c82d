#include "PreviewTestSupport.h"
class PreviewCommunityTest : public QObject { Q_OBJECT private slots: void none() {} };
int runPreviewCommunityTests(int argc, char** argv) { PreviewCommunityTest t; return QTest::qExec(&t, argc, argv); }
#include "tst_PreviewCommunity.moc"
