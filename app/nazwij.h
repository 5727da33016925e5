// Controls carry their member names as object names, so tests and style sheets find them.
#pragma once

#define NAZWIJ(w) (w)->setObjectName(QStringLiteral(#w))
