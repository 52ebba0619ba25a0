// The floor for the shell's start: one Qt WebEngine window that shows the given page at once.
#include <QApplication>
#include <QUrl>
#include <QWebEngineView>

int main(int argc, char** argv) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  if (argc < 2) return 2;
  QWebEngineView view;
  view.resize(1400, 900);
  view.setUrl(QUrl(QString::fromLocal8Bit(argv[1])));
  view.show();
  QObject::connect(view.page(), &QWebEnginePage::windowCloseRequested, &app, &QApplication::quit);
  return app.exec();
}
