#include "PreviewTestSupport.h"
class PreviewRobustnessTest : public QObject { Q_OBJECT private slots: void none() {} };
int runPreviewRobustnessTests(int argc, char** argv) { PreviewRobustnessTest t; return QTest::qExec(&t, argc, argv); }
#include "tst_PreviewRobustness.moc"
