#pragma once
// The wire messages that travel by value in queued signals between service threads: the
// group, friend and number-type controls, and the enterprise messages. Declared here once
// for every service that sends or receives them; the message service registers them at
// start-up.

#include "business/proto/MessageSignal.pb.h"

#include <QMetaType>

Q_DECLARE_METATYPE(velmora::proto::GroupContext)
Q_DECLARE_METATYPE(velmora::proto::FriendContext)
Q_DECLARE_METATYPE(velmora::proto::UpdateMessageContent)
Q_DECLARE_METATYPE(velmora::proto::EnterpriseMessage)
