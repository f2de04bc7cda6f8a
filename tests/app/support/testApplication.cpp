/*
 * Records every message box the code under test asks for, answering each with Ok. It also builds
 * the QApplication from a command line holding only the program path and the given arguments.
 */
#include "testApplication.h"

namespace app_test {

std::vector<za::MessageBoxRequest> &boxesShown()
{
    static std::vector<za::MessageBoxRequest> boxes;
    return boxes;
}

void recordBoxes()
{
    za::setMessageBoxAnswerer([](const za::MessageBoxRequest &box) {
        boxesShown().push_back(box);
        return QMessageBox::Ok;
    });
}

namespace {

std::vector<char *> commandLine(char *program, QByteArrayList &arguments)
{
    std::vector<char *> argv{program};
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    return argv;
}

} // namespace

// Members initialise in declaration order: storage must exist before argv points into its bytes,
// and argc excludes argv's trailing null.
TestApplication::TestApplication(char *program, const QByteArrayList &arguments)
    : storage(arguments),
      argv(commandLine(program, storage)),
      argc(int(argv.size()) - 1),
      app(argc, argv.data()),
      platformEvents(app)
{
    app.setQuitOnLastWindowClosed(false);
}

} // namespace app_test
