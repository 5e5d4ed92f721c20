#pragma once
// The images a batch renders into the working folder: by kind ("rgb", "alpha"), those an
// earlier run left behind, and those that did not come out.

#include <QFileInfoList>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace starvane {

inline constexpr const char *kImageKinds[] = {"rgb", "alpha"};

// The files of an image folder, by name.
QFileInfoList ImagesIn(const QString &folder);
// An image cut short (its renderer killed while writing) is no image. Formats this program
// cannot read are taken as they are.
bool LooksWhole(const QString &path);

// Moves the images an earlier run left in the working folder ("<scene>_output/<kind>/...")
// into the same folders under recoveryFolder, and returns their paths there.
QStringList SetAsideLeftovers(const QString &workDir, const QString &recoveryFolder);

// The images of a batch that did not come out, by kind ("rgb", "alpha").
using MissingImages = QMap<QString, QList<qint64>>;
// Every frame of missing, in order, once.
QList<qint64> FramesOf(const MissingImages &missing);
// "rgb 3 - 4, 7; alpha 3 - 4, 7".
QString MissingImagesText(const MissingImages &missing);

} // namespace starvane
