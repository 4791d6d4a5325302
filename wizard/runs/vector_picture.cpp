// Windows metafiles drawn as pictures.
#include "wizard/runs/vector_picture.h"

namespace runs {

bool isVectorPicture(const QString&)
{
    return false;
}

std::optional<QImage> drawVectorPicture(const QString&, QSize)
{
    return std::nullopt;
}

} // namespace runs
