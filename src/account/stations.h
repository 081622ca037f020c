#pragma once
// Game stations: the list from the home site (DSRV_C) and moving the gateway
// connection WsckGAT1 to another station.
#include <QString>
#include <functional>

namespace qv {

class Services;
class DataChannel;

// 刷新: empties DSRV_C, fetches the list on the data channel and waits up to
// 21 seconds for it. false when no complete list came (the channel is then
// closed); the caller shows "数据线路忙，请重试！".
bool refreshStationList(DataChannel &channel);

// Switching to the station at address (trimmed) from the main window:
// "这个游戏站已连上！" when it is already the connected gateway; otherwise the
// gateway connection moves there and is waited for 4 seconds at a time
// ("游戏站连接成功！", or "连代理服务器失败，是否重试？" whose No closes it).
// Connected: the identity's gateway is the new station and the home site is
// told so by the next status report. While the switch runs the session's
// `switching` is set: a failing connection to the new station is part of the
// switch, not a lost gateway to recover.
enum class SwitchResult { AlreadyConnected, Connected, GaveUp };
SwitchResult switchStation(Services &services, const QString &address);

// Bound of one wait for the gateway's welcome after a switch.
inline constexpr double kSwitchWaitSeconds = 4;

} // namespace qv
