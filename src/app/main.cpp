// Program entry: the shared state, the window, start-up once the window is
// up, then events until the window closes or a part ends the program.

#include <QApplication>
#include <QTimer>

#include "app/app_wiring.h"
#include "app/main_window.h"
#include "app/qt_dispatcher.h"
#include "app/qt_ui.h"
#include "platform/paths.h"
#include "shell/startup.h"
#include "state/app_context.h"
#include "state/downloader_state.h"
#include "state/settings.h"

int main(int argc, char** argv) {
  (void)argc;
  // Everything is built in: Qt gets the program name only, no other argument.
  int qt_argc = 1;
  QApplication app(qt_argc, argv);

  // Declared before the window, so it outlives every handler (exit routine:
  // destruction in reverse order when the loop ends).
  morwent::DownloaderState state;
  const morwent::Settings settings = morwent::builtin_settings();
  // GDI+ and the code-page setting have no counterpart here: Qt draws, and
  // the conversions always use GBK.

  morwent::MainWindow window;
  morwent::QtUi ui(window);
  morwent::QtDispatcher dispatcher;
  morwent::AppContext ctx{state, settings, ui, dispatcher, morwent::private_temp_dir(), morwent::program_dir()};

  morwent::ShellHooks hooks = morwent::production_hooks();
  morwent::add_window_hooks(hooks, window);
  morwent::connect_handlers(window, ctx, hooks);

  window.show();
  QTimer::singleShot(0, &window, [&] {
    morwent::StartupOutcome outcome = morwent::run_startup(ctx, hooks);
    if (!outcome.keep_running) QCoreApplication::exit(outcome.exit_code);
  });
  return QApplication::exec();
}
