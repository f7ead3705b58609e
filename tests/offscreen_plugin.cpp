// Brings Qt's offscreen platform into test programs linked against a static
// Qt, which imports only its default platform on its own.
#include <QtPlugin>

Q_IMPORT_PLUGIN(QOffscreenIntegrationPlugin)
