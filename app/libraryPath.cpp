#include "libraryPath.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdlib>

namespace za {

QString controlSystemLibraryDir(const char *root, const char *system)
{
    if (root == nullptr || system == nullptr)
        return QString();
    // One pass for both values: with two chained arg() calls a "%1" inside the
    // root would be taken for a placeholder and replaced by the system name.
    return QStringLiteral("%1\\%2\\windows\\lib").arg(QString::fromUtf8(root), QString::fromUtf8(system));
}

void applyControlSystemLibraryPath()
{
    const QString dir = controlSystemLibraryDir(std::getenv("KX_ROOT"), std::getenv("KX_SYSTEM"));
    if (dir.isNull())
        return;
    // Qt's own paths stay behind the control system's directory: a directory
    // without the platform plug-in would otherwise stop the program at start.
    QStringList paths = QCoreApplication::libraryPaths();
    paths.removeAll(dir);
    paths.prepend(dir);
    QCoreApplication::setLibraryPaths(paths);
}

} // namespace za
