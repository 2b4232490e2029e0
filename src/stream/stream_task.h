#pragma once

#include <QObject>

namespace tesserin {

// The running live feed: owns its connection and timers; deleting it aborts the feed.
class StreamTask : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};

} // namespace tesserin
