<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>AboutWindow</name>
    <message>
        <source>This is the latest version!</source>
        <translation>已是最新版本！</translation>
    </message>
    <message>
        <source>Upload log</source>
        <translation>上传产品日志</translation>
    </message>
    <message>
        <source>Log can help engineers quickly understand your problems. Are you sure to upload it?</source>
        <translation>产品日志可帮助工程师快速了解您使用上的问题，确定上传吗？</translation>
    </message>
    <message>
        <source>About</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>Upload log success</source>
        <translation>日志上传成功</translation>
    </message>
    <message>
        <source>Fail to upload log</source>
        <translation>日志上传失败</translation>
    </message>
    <message>
        <source>Version Information</source>
        <translation>版本信息</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>版本更新</translation>
    </message>
    <message>
        <source>Third party copyright</source>
        <translation>第三方版权</translation>
    </message>
    <message>
        <source>Log uploading</source>
        <translation>日志上传中</translation>
    </message>
    <message>
        <source>Copyright © Harbrook. All rights reserved.</source>
        <translation>版权所有 © 哈布鲁克。保留所有权利。</translation>
    </message>
</context>
<context>
    <name>AddMemberNoticeWindow</name>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Group manager has enabled &apos;group chat invitation confirmation&apos;, invite friends into the group can describe the reason to group manager.(no more than 40 words)</source>
        <translation>群主已启用“群聊邀请确认”，邀请好友进群可向群主描述原因。（限40字）</translation>
    </message>
    <message>
        <source>Reason for the invitation</source>
        <translation>说明邀请理由</translation>
    </message>
    <message>
        <source>Tip</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Your input has reached the upper limit</source>
        <translation>您的输入已达到上限</translation>
    </message>
</context>
<context>
    <name>AddressBook</name>
    <message>
        <source>Address book is being updated, please try again later!</source>
        <translation>通讯录正在更新，请稍后再试！</translation>
    </message>
    <message>
        <source>Can&apos;t send messages to yourself!</source>
        <translation>自己不能给自己发送消息！</translation>
    </message>
    <message>
        <source>(Unactivated)</source>
        <translation>未激活</translation>
    </message>
</context>
<context>
    <name>AppShareMessage</name>
    <message>
        <source>Please use it on mobile phone</source>
        <translation>请在手机端使用</translation>
    </message>
    <message>
        <source>From </source>
        <translation>来自</translation>
    </message>
    <message>
        <source> share</source>
        <translation>的分享</translation>
    </message>
</context>
<context>
    <name>CommonSetting</name>
    <message>
        <source>Login</source>
        <translation>登录</translation>
    </message>
    <message>
        <source>ID Display</source>
        <translation>ID显示</translation>
    </message>
    <message>
        <source>Auto Start</source>
        <translation>开机自动启动</translation>
    </message>
    <message>
        <source>When close main window,quit app</source>
        <translation>关闭主面板时，退出程序</translation>
    </message>
    <message>
        <source>Send or forward public information</source>
        <translation>发送或转发公开信息设置</translation>
    </message>
    <message>
        <source>User ID</source>
        <translation>用户ID</translation>
    </message>
    <message>
        <source>Pen Name+User ID</source>
        <translation>笔名+用户ID</translation>
    </message>
</context>
<context>
    <name>CommonToast</name>
    <message>
        <source>This is a toast</source>
        <translation>提示</translation>
    </message>
</context>
<context>
    <name>ConfirmDialog</name>
    <message>
        <source>Confirm</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>知道了</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Prompt</source>
        <translation>提示</translation>
    </message>
</context>
<context>
    <name>ContactPanel</name>
    <message>
        <source>Chat Groups</source>
        <translation>个群聊</translation>
    </message>
    <message>
        <source>People</source>
        <translation>人</translation>
    </message>
    <message>
        <source>Unactivated</source>
        <translation>未激活</translation>
    </message>
    <message>
        <source>Nick Name:</source>
        <translation>昵称：</translation>
    </message>
    <message>
        <source>Send Message</source>
        <translation>发消息</translation>
    </message>
    <message>
        <source>Mobile Phone:</source>
        <translation>手机：</translation>
    </message>
    <message>
        <source>No right to view,please contact administrator</source>
        <translation>暂无查看权限，请联系组织管理员咨询。</translation>
    </message>
</context>
<context>
    <name>ContactsWindow</name>
    <message>
        <source>(Unactivated)</source>
        <translation>未激活</translation>
    </message>
    <message>
        <source>Nick Name:</source>
        <translation>昵称：</translation>
    </message>
    <message>
        <source>Send Message</source>
        <translation>发消息</translation>
    </message>
</context>
<context>
    <name>ConversationSetting</name>
    <message>
        <source>Clear chat record?</source>
        <translation>是否清空所有聊天记录？</translation>
    </message>
    <message>
        <source>Conversation to top</source>
        <translation>聊天置顶</translation>
    </message>
    <message>
        <source>No distrub</source>
        <translation>消息免打扰</translation>
    </message>
    <message>
        <source>Clear notice content</source>
        <translation>清空通知内容</translation>
    </message>
    <message>
        <source>Clear record</source>
        <translation>清空聊天记录</translation>
    </message>
</context>
<context>
    <name>CreatGroupNotice</name>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Current group members are all internal users,can be upgraded to internal group,has more security features,are you sure to upgrade?</source>
        <translation>当前好友群成员均为内部用户，可升级为内部用户群，享有更多安全特色功能。确定升级吗？</translation>
    </message>
    <message>
        <source>Tip</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>确定</translation>
    </message>
</context>
<context>
    <name>CustomComboBox</name>
    <message>
        <source>Simplified Chinese</source>
        <translation>简体中文</translation>
    </message>
</context>
<context>
    <name>FileWindow</name>
    <message>
        <source>send to</source>
        <translation>发送给</translation>
    </message>
    <message>
        <source>has selected </source>
        <translation>已选择</translation>
    </message>
    <message>
        <source> files</source>
        <translation>个文件</translation>
    </message>
    <message>
        <source>Sure</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>The account has been cancelled,unable to send message</source>
        <translation>该用户已注销，无法发送消息</translation>
    </message>
    <message>
        <source>Private</source>
        <translation>私人</translation>
    </message>
    <message>
        <source>Public</source>
        <translation>公开</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>GradientButton</name>
    <message>
        <source>Button</source>
        <translation>按钮</translation>
    </message>
</context>
<context>
    <name>GroupSetting</name>
    <message>
        <source>(Unactivated)</source>
        <translation>(未激活)</translation>
    </message>
    <message>
        <source>Add Member</source>
        <translation>添加成员</translation>
    </message>
    <message>
        <source>Cannot input</source>
        <translation>输入中包含</translation>
    </message>
    <message>
        <source>Clear chat record?</source>
        <translation>是否清空所有聊天记录？</translation>
    </message>
    <message>
        <source>Clear record</source>
        <translation>清空聊天记录</translation>
    </message>
    <message>
        <source>Conversation to top</source>
        <translation>聊天置顶</translation>
    </message>
    <message>
        <source>Destroy</source>
        <translation>解散</translation>
    </message>
    <message>
        <source>Distroy this group</source>
        <translation>解散群聊</translation>
    </message>
    <message>
        <source>Group Member</source>
        <translation>群成员</translation>
    </message>
    <message>
        <source>Group Name</source>
        <translation>群名</translation>
    </message>
    <message>
        <source>If destroyed, All member will be move out group!</source>
        <translation>解散群聊后，所有群成员都会被移出群聊，聊天记录将全部清除。确定解散该群聊？</translation>
    </message>
    <message>
        <source>Leave</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>Leave Group</source>
        <translation>退出群聊</translation>
    </message>
    <message>
        <source>My nickname in this group</source>
        <translation>我在本群的昵称</translation>
    </message>
    <message>
        <source>No distrub</source>
        <translation>消息免打扰</translation>
    </message>
    <message>
        <source>Owner</source>
        <translation>群主</translation>
    </message>
    <message>
        <source>Remove Member</source>
        <translation>删除成员</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>搜索群成员</translation>
    </message>
    <message>
        <source>Sure Leave this Group?</source>
        <translation>退出群聊后，将不再接收此群聊信息。</translation>
    </message>
    <message>
        <source>The group name cannot be empty</source>
        <translation>群名称不能为空</translation>
    </message>
    <message>
        <source>Your input has reached the upper limit</source>
        <translation>您的输入已达到上限</translation>
    </message>
    <message>
        <source>and emoji, please change</source>
        <translation>或表情，请更换</translation>
    </message>
</context>
<context>
    <name>GroupTipWindow</name>
    <message>
        <source>(Unactivated)</source>
        <translation>(未激活)</translation>
    </message>
</context>
<context>
    <name>HighDpiTestWindow</name>
    <message>
        <source>Dpi Setting:</source>
        <translation>Dpi设置:</translation>
    </message>
    <message>
        <source>Setting</source>
        <translation>设置</translation>
    </message>
</context>
<context>
    <name>ImageMessage</name>
    <message>
        <source>Receipt Message</source>
        <translation>回执消息</translation>
    </message>
</context>
<context>
    <name>LoginWindow</name>
    <message>
        <source>Config Service IP</source>
        <translation>配置IP</translation>
    </message>
    <message>
        <source>Harbrook Velmora</source>
        <translation>哈布鲁克维尔莫拉</translation>
    </message>
    <message>
        <source>Login By Scan</source>
        <translation>扫码登录</translation>
    </message>
    <message>
        <source>Login By Password</source>
        <translation>密码登录</translation>
    </message>
    <message>
        <source>Login By Verification</source>
        <translation>验证码登录</translation>
    </message>
    <message>
        <source>Version Information</source>
        <translation>版本详细信息</translation>
    </message>
    <message>
        <source>Loading</source>
        <translation>加载中</translation>
    </message>
    <message>
        <source>Please use mobile phone to scan and log in</source>
        <translation>请使用手机扫一扫登录</translation>
    </message>
    <message>
        <source>Please open Harbrook Velmora on your phone and scan QR code</source>
        <translation>打开手机哈布鲁克维尔莫拉，扫描二维码</translation>
    </message>
    <message>
        <source>QR code expired, please refresh</source>
        <translation>⼆维码过期，请刷新</translation>
    </message>
    <message>
        <source>Log In</source>
        <translation>登录</translation>
    </message>
    <message>
        <source>Switch Account</source>
        <translation>切换账号</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>确认登录</translation>
    </message>
    <message>
        <source>Scaned successfully,Please confirm by harbrook velmora mobile application</source>
        <translation>扫描成功，请用哈布鲁克维尔莫拉手机版确认</translation>
    </message>
    <message>
        <source>Please confirm by harbrook velmora mobile application</source>
        <translation>请用哈布鲁克维尔莫拉手机版确认</translation>
    </message>
    <message>
        <source>Get QR Code again</source>
        <translation>重新获取二维码</translation>
    </message>
    <message>
        <source>Please input right phone number</source>
        <translation>请输入正确的手机号码</translation>
    </message>
    <message>
        <source>You have enabled SMS login verification, please verify</source>
        <translation>您已开启登录短信验证，请进行验证</translation>
    </message>
    <message>
        <source>You are using a new device to log in to Harbrook velmora. For the security of your account, please log in with device authorization</source>
        <translation>您正在使用新设备登录哈布鲁克维尔莫拉，为了您的账户安全，请进行设备授权登录</translation>
    </message>
    <message>
        <source>Account</source>
        <translation>账号</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>密码</translation>
    </message>
    <message>
        <source>Please Input Password</source>
        <translation>请输入密码</translation>
    </message>
    <message>
        <source>Phone Number</source>
        <translation>手机号</translation>
    </message>
    <message>
        <source>Verification Code</source>
        <translation>验证码</translation>
    </message>
    <message>
        <source>Please input verification code</source>
        <translation>请输入收到的验证码</translation>
    </message>
</context>
<context>
    <name>MediaNaviButton</name>
    <message>
        <source>Next page</source>
        <translation>下一张</translation>
    </message>
    <message>
        <source>Previous page</source>
        <translation>上一张</translation>
    </message>
    <message>
        <source>This is the frist page</source>
        <translation>已是第一张</translation>
    </message>
    <message>
        <source>This is the last page</source>
        <translation>已是最后一张</translation>
    </message>
</context>
<context>
    <name>MediaWindow</name>
    <message>
        <source>Copy</source>
        <translation>复制</translation>
    </message>
    <message>
        <source>Forward</source>
        <translation>转发</translation>
    </message>
    <message>
        <source>Image preview</source>
        <translation>图片预览</translation>
    </message>
    <message>
        <source>Save As</source>
        <translation>另存为</translation>
    </message>
    <message>
        <source>The video cannot be played</source>
        <translation>视频无法播放</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>重试</translation>
    </message>
</context>
<context>
    <name>MessageBubble</name>
    <message>
        <source>Receipt Message</source>
        <translation>回执消息</translation>
    </message>
</context>
<context>
    <name>MessageModule</name>
    <message>
        <source>Copy</source>
        <translation>复制</translation>
    </message>
    <message>
        <source>Save As</source>
        <translation>另存为</translation>
    </message>
    <message>
        <source>Forward</source>
        <translation>转发</translation>
    </message>
    <message>
        <source>Recall</source>
        <translation>撤回</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>Sure</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>The accout has exited group,unable to be @</source>
        <translation>该用户已退群，无法被艾特</translation>
    </message>
    <message>
        <source>Cut</source>
        <translation>剪切</translation>
    </message>
    <message>
        <source>Paste</source>
        <translation>粘贴</translation>
    </message>
    <message>
        <source>Here&apos;s the new message</source>
        <translation>以下为新消息</translation>
    </message>
    <message>
        <source>Edit Again</source>
        <translation>重新编辑</translation>
    </message>
    <message>
        <source>Message encryption failed</source>
        <translation>消息加密失败</translation>
    </message>
    <message>
        <source>Message decryption failed</source>
        <translation>消息解密失败</translation>
    </message>
    <message>
        <source>Pen Name:</source>
        <translation>笔名:</translation>
    </message>
    <message>
        <source>Receipt Message</source>
        <translation>回执消息</translation>
    </message>
    <message>
        <source> Unread Message</source>
        <translation>条新消息</translation>
    </message>
    <message>
        <source>mentioned you</source>
        <translation>提到了你</translation>
    </message>
    <message>
        <source>people mentioned you</source>
        <translation>人提到了你</translation>
    </message>
    <message>
        <source>The account has been cancelled,unable to send message</source>
        <translation>该用户已注销，无法发送消息</translation>
    </message>
    <message>
        <source>public</source>
        <translation>公开</translation>
    </message>
    <message>
        <source>private</source>
        <translation>私人</translation>
    </message>
    <message>
        <source>Message to be sent cannot be empty</source>
        <translation>不能发送空白消息</translation>
    </message>
</context>
<context>
    <name>MessageReceiver</name>
    <message>
        <source>Unsupported message is received</source>
        <translation>收到不支持的消息</translation>
    </message>
    <message>
        <source>You and %1 have become friends, you can chat now</source>
        <translation>你和%1已经成为好友，现在可以聊天了</translation>
    </message>
    <message>
        <source>You have invited %1 to join group, wait group owner to confirm</source>
        <translation>你邀请%1加入群聊，等待群主确认</translation>
    </message>
    <message>
        <source>You have invited %1 to join group</source>
        <translation>你邀请%1加入了群聊</translation>
    </message>
    <message>
        <source>You have been invited by %1 to join group</source>
        <translation>%1邀请你加入了群聊</translation>
    </message>
    <message>
        <source>%1 have invited %2 to join group</source>
        <translation>%1邀请%2加入了群聊</translation>
    </message>
    <message>
        <source>You are invited by %1 to join this group, members are
%2</source>
        <translation>%1邀请你加入了群聊，群成员有
%2</translation>
    </message>
    <message>
        <source>%1 have created group %2</source>
        <translation>%1创建了群聊%2</translation>
    </message>
    <message>
        <source>%1 have created group %2, members are
%3</source>
        <translation>%1创建了群聊%2，群成员有
%3</translation>
    </message>
    <message>
        <source>%1 have been removed by you from this group</source>
        <translation>你将%1移出了群聊</translation>
    </message>
    <message>
        <source>You have been removed by %1 from this group</source>
        <translation>你被%1移出了群聊</translation>
    </message>
    <message>
        <source>You has been left from this enterprise group</source>
        <translation>你已离开此企业群</translation>
    </message>
    <message>
        <source>You has been left from this sector group</source>
        <translation>你已离开此部门群</translation>
    </message>
    <message>
        <source>%1 has been left from this enterprise group</source>
        <translation>%1已离开此企业群</translation>
    </message>
    <message>
        <source>%1 has been left from this sector group</source>
        <translation>%1已离开此部门群</translation>
    </message>
    <message>
        <source>%1 have removed %2 from this group</source>
        <translation>%1将%2移出了群聊</translation>
    </message>
    <message>
        <source>You have joined group, members are
%1</source>
        <translation>你已加入群聊，群成员有
%1</translation>
    </message>
    <message>
        <source>You are invited by %1 to join group</source>
        <translation>%1邀请你加入了群聊</translation>
    </message>
    <message>
        <source>%1 have joined group</source>
        <translation>%1加入了群聊</translation>
    </message>
    <message>
        <source>%1 want to invite %2 members to join group, confirm on mobile app</source>
        <translation>%1想邀请%2位成员加入群聊，请在手机端确认</translation>
    </message>
    <message>
        <source>You have changed group name to %1</source>
        <translation>你将群名称修改为%1</translation>
    </message>
    <message>
        <source>%1 have changed group name to %2</source>
        <translation>%1将群名称修改为%2</translation>
    </message>
    <message>
        <source>You have enabled group name updated by owner only</source>
        <translation>你开启了仅群主可修改群名称</translation>
    </message>
    <message>
        <source>Group owner have enabled group name updated by owner only</source>
        <translation>群主开启了仅群主可修改群名称</translation>
    </message>
    <message>
        <source>You have disabled group name updated by owner only</source>
        <translation>你关闭了仅群主可修改群名称</translation>
    </message>
    <message>
        <source>Group owner have disabled group name updated by owner only</source>
        <translation>群主关闭了仅群主可修改群名称</translation>
    </message>
    <message>
        <source>Group owner has enabled &quot;Owner Invite Only&quot;, only group owner can invite members</source>
        <translation>群主开启了“仅群主可邀请”，只有群主可以邀请成员</translation>
    </message>
    <message>
        <source>Group owner has enabled &quot;Owner Confirm Invite&quot;, member invitations need be confirmed by owner</source>
        <translation>群主开启了“群主确认邀请”，成员邀请需经群主确认</translation>
    </message>
    <message>
        <source>Group owner has enabled default configuration, member can be invited by anyone</source>
        <translation>群主恢复了默认设置，任何人都可以邀请成员</translation>
    </message>
    <message>
        <source>you become new group owner</source>
        <translation>你已成为新群主</translation>
    </message>
    <message>
        <source>%1 becomes new group owner</source>
        <translation>%1已成为新群主</translation>
    </message>
    <message>
        <source>%1 has been quitted from this group</source>
        <translation>%1已退出群聊</translation>
    </message>
    <message>
        <source>%1 have destroyed this group</source>
        <translation>%1解散了群聊</translation>
    </message>
</context>
<context>
    <name>MessageSender</name>
    <message>
        <source>Recipient is not activated, can&apos;t send message</source>
        <translation>该用户未激活，无法发送消息</translation>
    </message>
    <message>
        <source>You are not friends or in the same enterprise, please add friend first</source>
        <translation>您不在对方好友列表或不在同企业，请先添加好友</translation>
    </message>
</context>
<context>
    <name>NewVersionWindow</name>
    <message>
        <source>New Version</source>
        <translation>新版本</translation>
    </message>
    <message>
        <source>Another Time</source>
        <translation>下次再说</translation>
    </message>
    <message>
        <source>immediate updating</source>
        <translation>立即更新</translation>
    </message>
</context>
<context>
    <name>NormalButton</name>
    <message>
        <source>Button</source>
        <translation>按钮</translation>
    </message>
</context>
<context>
    <name>NormalContactList</name>
    <message>
        <source>(Unactivated)</source>
        <translation>未激活</translation>
    </message>
</context>
<context>
    <name>NormalFormInput</name>
    <message>
        <source>Account</source>
        <translation>账号</translation>
    </message>
</context>
<context>
    <name>NoticeModule</name>
    <message>
        <source>Pending approval</source>
        <translation>待审批</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>详情</translation>
    </message>
</context>
<context>
    <name>PersonalData</name>
    <message>
        <source>Phone Number</source>
        <translation>手机</translation>
    </message>
    <message>
        <source>Organization</source>
        <translation>组织</translation>
    </message>
    <message>
        <source>After logging out, you will not be able to receive new messages.Are you sure log out?</source>
        <translation>退出登录后将无法接收到新消息，确定退出登录吗？</translation>
    </message>
    <message>
        <source>Log Out</source>
        <translation>退出登录</translation>
    </message>
</context>
<context>
    <name>PhoneNumberInput</name>
    <message>
        <source>Account</source>
        <translation>账号</translation>
    </message>
    <message>
        <source>Please input phone number</source>
        <translation>请输入手机号</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>VelmoraImage</source>
        <translation>维尔莫拉图片</translation>
    </message>
    <message>
        <source>VelmoraImage</source>
        <comment>MessageUtility</comment>
        <translation>维尔莫拉图片</translation>
    </message>
    <message>
        <source>VelmoraVideo</source>
        <translation>维尔莫拉视频</translation>
    </message>
    <message>
        <source>VelmoraVideo</source>
        <comment>MessageUtility</comment>
        <translation>维尔莫拉视频</translation>
    </message>
    <message>
        <source>velmora</source>
        <translation>哈布鲁克维尔莫拉</translation>
    </message>
    <message>
        <source>server access failed</source>
        <translation>服务器错误,请重试</translation>
    </message>
    <message>
        <source>login failed</source>
        <translation>登录失败</translation>
    </message>
    <message>
        <source>the local data of this account could not be opened</source>
        <translation>无法打开该账号的本地数据，请联系管理员</translation>
    </message>
    <message>
        <source>the keys of this account could not be loaded, please login again</source>
        <translation>无法加载该账号的密钥，请重新登录</translation>
    </message>
    <message>
        <source>network error</source>
        <translation>网络连接错误，请检查网络</translation>
    </message>
    <message>
        <source>invalid phone number</source>
        <translation>无效的电话号码</translation>
    </message>
    <message>
        <source>please enter the correct verification code</source>
        <translation>请输入正确的验证码</translation>
    </message>
    <message>
        <source>requests are too frequent. Please try again later</source>
        <translation>请求太频繁，请稍后再试</translation>
    </message>
    <message>
        <source>please enter the correct mobile phone number</source>
        <translation>请输入正确的手机号码</translation>
    </message>
    <message>
        <source>the number of verifiable codes that can be sent has been completed</source>
        <translation>当日可发送验证码次数已用完</translation>
    </message>
    <message>
        <source>failed to send verification code</source>
        <translation>发送验证码失败</translation>
    </message>
    <message>
        <source>SMS verification code expired</source>
        <translation>短信验证码过期</translation>
    </message>
    <message>
        <source>too many errors, please get the verification code again</source>
        <translation>错误次数过多，请重新获取验证码</translation>
    </message>
    <message>
        <source>please verify the login device</source>
        <translation>请验证登录设备</translation>
    </message>
    <message>
        <source>password error</source>
        <translation>密码错误</translation>
    </message>
    <message>
        <source>please input a password</source>
        <translation>请输入密码</translation>
    </message>
    <message>
        <source>the confirmation password is inconsistent, please input it correctly</source>
        <translation>确认密码不一致,请正确输入</translation>
    </message>
    <message>
        <source>the password is incorrect</source>
        <translation>密码不正确</translation>
    </message>
    <message>
        <source>cryptographic algorithm is not supported</source>
        <translation>不支持密码算法</translation>
    </message>
    <message>
        <source>the password length is too short</source>
        <translation>密码长度太短</translation>
    </message>
    <message>
        <source>The number is already in use</source>
        <translation>该号码已被使用</translation>
    </message>
    <message>
        <source>the user is not registered, please register on the mobile phone</source>
        <translation>当前帐号未注册，请使用哈布鲁克维尔莫拉客户端注册</translation>
    </message>
    <message>
        <source>the user is not activated, please activate on the mobile phone</source>
        <translation>当前帐号未激活，请使用哈布鲁克维尔莫拉客户端激活</translation>
    </message>
    <message>
        <source>invalidation of authorization</source>
        <translation>授权失效</translation>
    </message>
    <message>
        <source>invalid link</source>
        <translation>无效的链接</translation>
    </message>
    <message>
        <source>the client is not authenticated</source>
        <translation>该客户端未认证</translation>
    </message>
    <message>
        <source>operation failure</source>
        <translation>操作失效</translation>
    </message>
    <message>
        <source>invalid authorization</source>
        <translation>无效的授权</translation>
    </message>
    <message>
        <source>Login invalid, please login again</source>
        <translation>登录失效，请重新登录</translation>
    </message>
    <message>
        <source>redirection mismatch</source>
        <translation>重定向不匹配</translation>
    </message>
    <message>
        <source>type not supported</source>
        <translation>不支持的类型</translation>
    </message>
    <message>
        <source>unsupported response</source>
        <translation>不支持的响应</translation>
    </message>
    <message>
        <source>user rejected</source>
        <translation>用户已拒绝</translation>
    </message>
    <message>
        <source>verification code invalid</source>
        <translation>验证码失效</translation>
    </message>
    <message>
        <source>verification code error</source>
        <translation>验证码错误</translation>
    </message>
    <message>
        <source>device authorized</source>
        <translation>设备已经授权</translation>
    </message>
    <message>
        <source>Illegal status, account cannot be cancelled</source>
        <translation>非法状态，账号不允许注销</translation>
    </message>
    <message>
        <source>account or password error, please re-enter</source>
        <translation>账号或密码错误,请重新输入</translation>
    </message>
    <message>
        <source>auth code error, please re-enter</source>
        <translation>验证码错误，请重新输入</translation>
    </message>
    <message>
        <source>there are too many password errors. You only have one chance to input. Please try again or retrieve your password in %1 minutes</source>
        <translation>密码错误次数过多,您仅剩1次输入机会,请于%1分钟后重试或找回密码</translation>
    </message>
    <message>
        <source>the number of password errors exceeds the limit. In order to ensure the user&apos;s security, the account will be locked. Please try again after %1 or retrieve the password immediately</source>
        <translation>密码错误次数超限,为保证用户安全,账户将被锁定,请于%1后重试或立即找回密码</translation>
    </message>
    <message>
        <source>the account has been locked. Please try again after %1 or retrieve the password immediately</source>
        <translation>账户已被锁定,请于%1后重试或立即找回密码</translation>
    </message>
    <message>
        <source>too many password errors, please try again after %1</source>
        <translation>密码错误次数过多,请于%1后重试</translation>
    </message>
    <message>
        <source>All Files (*)</source>
        <translation>所有文件 (*)</translation>
    </message>
    <message>
        <source>Monday</source>
        <translation>星期一</translation>
    </message>
    <message>
        <source>Tuesday</source>
        <translation>星期二</translation>
    </message>
    <message>
        <source>Wednesday</source>
        <translation>星期三</translation>
    </message>
    <message>
        <source>Thursday</source>
        <translation>星期四</translation>
    </message>
    <message>
        <source>Friday</source>
        <translation>星期五</translation>
    </message>
    <message>
        <source>Saturday</source>
        <translation>星期六</translation>
    </message>
    <message>
        <source>Sunday</source>
        <translation>星期日</translation>
    </message>
    <message>
        <source>%1/%2/%3 HH:mm</source>
        <translation>%1年%2月%3日 HH:mm</translation>
    </message>
</context>
<context>
    <name>ScreenShotWindow</name>
    <message>
        <source>ScreenShot</source>
        <translation>截图</translation>
    </message>
    <message>
        <source>red</source>
        <translation>红色</translation>
    </message>
    <message>
        <source>yellow</source>
        <translation>黄色</translation>
    </message>
    <message>
        <source>green</source>
        <translation>绿色</translation>
    </message>
    <message>
        <source>blue</source>
        <translation>蓝色</translation>
    </message>
    <message>
        <source>black</source>
        <translation>黑色</translation>
    </message>
    <message>
        <source>white</source>
        <translation>白色</translation>
    </message>
    <message>
        <source>thick line</source>
        <translation>粗线</translation>
    </message>
    <message>
        <source>normal line</source>
        <translation>中线</translation>
    </message>
    <message>
        <source>thin line</source>
        <translation>细线</translation>
    </message>
    <message>
        <source>large font</source>
        <translation>大号</translation>
    </message>
    <message>
        <source>normal font</source>
        <translation>中号</translation>
    </message>
    <message>
        <source>small font</source>
        <translation>小号</translation>
    </message>
    <message>
        <source>The screenshot area has been edited, the size and position cannot be changed</source>
        <translation>截图区域已经编辑，无法改变尺寸及位置</translation>
    </message>
    <message>
        <source>Text box insertion has reached the upper limit</source>
        <translation>文本框插入已达上限</translation>
    </message>
    <message>
        <source>Rectangle</source>
        <translation>矩形</translation>
    </message>
    <message>
        <source>Circle</source>
        <translation>圆形</translation>
    </message>
    <message>
        <source>Arrow</source>
        <translation>箭头</translation>
    </message>
    <message>
        <source>Text</source>
        <translation>文字</translation>
    </message>
    <message>
        <source>Curve</source>
        <translation>曲线</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>撤销</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>下载</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>完成</translation>
    </message>
</context>
<context>
    <name>SearchResult</name>
    <message>
        <source>Can&apos;t send messages to yourself!</source>
        <translation>自己不能给自己发送消息！</translation>
    </message>
    <message>
        <source>(Unactivated)</source>
        <translation>(未激活)</translation>
    </message>
    <message>
        <source>No result</source>
        <translation>无搜索结果</translation>
    </message>
</context>
<context>
    <name>SelectWindow</name>
    <message>
        <source>(Unactivated)</source>
        <translation>(未激活)</translation>
    </message>
    <message>
        <source>Add Members</source>
        <translation>添加成员</translation>
    </message>
    <message>
        <source>Are you sure to delete group members</source>
        <translation>确定要删除群成员</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取 消</translation>
    </message>
    <message>
        <source>Cannot input</source>
        <translation>输入中包含</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>清空</translation>
    </message>
    <message>
        <source>Contact selected（</source>
        <translation>已选择联系人(</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>Delete Members</source>
        <translation>删除成员</translation>
    </message>
    <message>
        <source>Forward</source>
        <translation>转发</translation>
    </message>
    <message>
        <source>New Group</source>
        <translation>新建群聊</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Please enter group name</source>
        <translation>请输入群名</translation>
    </message>
    <message>
        <source>Search contact/friend</source>
        <translation>搜索联系人/好友</translation>
    </message>
    <message>
        <source>Search contact/friend/group</source>
        <translation>搜索联系人/好友/群聊</translation>
    </message>
    <message>
        <source>The group name cannot be empty</source>
        <translation>群名称不能为空</translation>
    </message>
    <message>
        <source>Your input has reached the upper limit</source>
        <translation>您的输入已达到上限</translation>
    </message>
    <message>
        <source>and emoji, please change</source>
        <translation>或表情，请更换</translation>
    </message>
    <message>
        <source>and other</source>
        <translation>等</translation>
    </message>
    <message>
        <source>people?</source>
        <translation>人？</translation>
    </message>
</context>
<context>
    <name>SettingMenu</name>
    <message>
        <source>Setting</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>About</source>
        <translation>关于</translation>
    </message>
</context>
<context>
    <name>SettingWindow</name>
    <message>
        <source>My Account</source>
        <translation>个人资料</translation>
    </message>
    <message>
        <source>General</source>
        <translation>通用</translation>
    </message>
    <message>
        <source>Message Notification</source>
        <translation>消息通知</translation>
    </message>
    <message>
        <source>Shortcut Key</source>
        <translation>快捷键</translation>
    </message>
    <message>
        <source>Setting</source>
        <translation>设置</translation>
    </message>
</context>
<context>
    <name>ShortcutKey</name>
    <message>
        <source>Send public message</source>
        <translation>发送公开消息</translation>
    </message>
    <message>
        <source>Send private message</source>
        <translation>发送私人消息</translation>
    </message>
</context>
<context>
    <name>ShotScreenSetting</name>
    <message>
        <source>Hide current window when screenshot</source>
        <translation>截图时隐藏当前窗口</translation>
    </message>
</context>
<context>
    <name>TextMessage</name>
    <message>
        <source>Copy</source>
        <translation>复制</translation>
    </message>
    <message>
        <source>Copy the whole text</source>
        <translation>复制全文</translation>
    </message>
</context>
<context>
    <name>UpdateDownloadWindow</name>
    <message>
        <source>is running. Installation will log out. Do you want to continue?</source>
        <translation>正在运行中，安装将会退出登录，是否继续安装？</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>立即安装</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>以后再说</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>下载</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>Download failed!</source>
        <translation>下载失败！</translation>
    </message>
    <message>
        <source>Install failed!</source>
        <translation>安装失败！</translation>
    </message>
    <message>
        <source>Downloading,Completed </source>
        <translation>正在下载文件，当前已完成 </translation>
    </message>
    <message>
        <source>Downloaded!</source>
        <translation>下载完成！</translation>
    </message>
</context>
<context>
    <name>VerificationCodeInput</name>
    <message>
        <source>Account</source>
        <translation>账号</translation>
    </message>
    <message>
        <source>Resend(</source>
        <translation>重新发送(</translation>
    </message>
    <message>
        <source>Send Verification Code</source>
        <translation>发送验证码</translation>
    </message>
</context>
<context>
    <name>VerificationWindow</name>
    <message>
        <source>SMS Verification</source>
        <translation>短信验证</translation>
    </message>
    <message>
        <source>Current Account</source>
        <translation>当前账号</translation>
    </message>
    <message>
        <source>Verification Code</source>
        <translation>验证码</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Sure</source>
        <translation>确定</translation>
    </message>
</context>
<context>
    <name>SaveDialog</name>
    <message>
        <source>Save As</source>
        <translation>另存为</translation>
    </message>
</context>
<context>
    <name>velmora::ContactModel</name>
    <message>
        <source>New Friend</source>
        <translation>新好友</translation>
    </message>
    <message>
        <source>Group Chat</source>
        <translation>群聊</translation>
    </message>
    <message>
        <source>Extern Contact</source>
        <translation>我的好友</translation>
    </message>
</context>
<context>
    <name>velmora::AddGroupModel</name>
    <message>
        <source>Extern Contact</source>
        <translation>我的好友</translation>
    </message>
</context>
<context>
    <name>velmora::SelectModel</name>
    <message>
        <source>Extern Contact</source>
        <translation>我的好友</translation>
    </message>
</context>
<context>
    <name>velmora::ForwardModel</name>
    <message>
        <source>Recent Contact </source>
        <translation>最近聊天</translation>
    </message>
    <message>
        <source>Group Chat</source>
        <translation>群聊</translation>
    </message>
    <message>
        <source>Extern Contact</source>
        <translation>我的好友</translation>
    </message>
</context>
<context>
    <name>velmora::StaffSearchingModel</name>
    <message>
        <source>my friend</source>
        <translation>我的好友</translation>
    </message>
    <message>
        <source>my Group</source>
        <translation>我的群聊</translation>
    </message>
</context>
<context>
    <name>velmora::ContactDetailModel</name>
    <message>
        <source>mobile phone</source>
        <translation>手机</translation>
    </message>
</context>
<context>
    <name>velmora::GroupAtModel</name>
    <message>
        <source>all members</source>
        <translation>所有人</translation>
    </message>
</context>
<context>
    <name>velmora::MessagePromptModel</name>
    <message>
        <source>Quit</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>Velmora</source>
        <translation>哈布鲁克维尔莫拉</translation>
    </message>
</context>
<context>
    <name>velmora::AddressbookItem</name>
    <message>
        <source>File Transferer</source>
        <translation>文件传输助手</translation>
    </message>
</context>
<context>
    <name>velmora::AddressBookService</name>
    <message>
        <source>sex:%1</source>
        <translation>性别：%1</translation>
    </message>
    <message>
        <source>mobile phone:%1</source>
        <translation>手机：%1</translation>
    </message>
    <message>
        <source>sector:%1</source>
        <translation>部门：%1</translation>
    </message>
    <message>
        <source>title:%1</source>
        <translation>职位：%1</translation>
    </message>
    <message>
        <source>job number:%1</source>
        <translation>工号：%1</translation>
    </message>
    <message>
        <source>phone:%1</source>
        <translation>座机：%1</translation>
    </message>
    <message>
        <source>email:%1</source>
        <translation>邮箱：%1</translation>
    </message>
    <message>
        <source>office address:%1</source>
        <translation>办公地点：%1</translation>
    </message>
</context>
<context>
    <name>velmora::DialogService</name>
    <message>
        <source> You have logged Velmora on PC </source>
        <translation>您在电脑登录了哈布鲁克维尔莫拉,可在这里向手机发送文件、图片或消息</translation>
    </message>
    <message>
        <source>File Transferer</source>
        <translation>文件传输助手</translation>
    </message>
    <message>
        <source>Notification</source>
        <translation>通知</translation>
    </message>
    <message>
        <source>[Decryption Failed Message]</source>
        <translation>[解密失败消息]</translation>
    </message>
    <message>
        <source>You have recalled this message</source>
        <translation>您撤回了一条消息</translation>
    </message>
    <message>
        <source>%1 has recalled this message</source>
        <translation>“%1”撤回了一条消息</translation>
    </message>
    <message>
        <source>[Image]</source>
        <translation>[图片]</translation>
    </message>
    <message>
        <source>[Voice]</source>
        <translation>[语音]</translation>
    </message>
    <message>
        <source>[Video]</source>
        <translation>[视频]</translation>
    </message>
    <message>
        <source>[File]</source>
        <translation>[文件]</translation>
    </message>
    <message>
        <source>[Link]</source>
        <translation>[链接]</translation>
    </message>
    <message>
        <source>[Location]</source>
        <translation>[位置]</translation>
    </message>
    <message>
        <source>[Share]</source>
        <translation>[分享]</translation>
    </message>
    <message>
        <source>Share from %1</source>
        <translation>来自%1的分享</translation>
    </message>
</context>
<context>
    <name>velmora::DialogModel</name>
    <message>
        <source>You have recalled this message</source>
        <translation>您撤回了一条消息</translation>
    </message>
    <message>
        <source>%1 has recalled this message</source>
        <translation>“%1”撤回了一条消息</translation>
    </message>
    <message>
        <source>Velmora</source>
        <translation>哈布鲁克维尔莫拉</translation>
    </message>
    <message>
        <source>Notice</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>Sending directory is not supported</source>
        <translation>不支持发送文件夹</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is an empty file, unable to send, please reselect</source>
        <translation>“%1”是空文件，无法发送，请重新选择</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is too big to send, max allowed file size is %2</source>
        <translation>“%1”太大，无法发送，允许发送的文件最大为%2</translation>
    </message>
    <message>
        <source>File %1 doesn&apos;t exist</source>
        <translation>文件%1不存在</translation>
    </message>
    <message>
        <source>Cannot send blank file %1</source>
        <translation>无法发送空白文件%1</translation>
    </message>
    <message>
        <source>Can&apos;t recall because of timeout</source>
        <translation>已超过撤回时间，无法撤回</translation>
    </message>
    <message>
        <source>Unsupported message is received</source>
        <translation>收到不支持的消息</translation>
    </message>
</context>
<context>
    <name>velmora::GroupModel</name>
    <message>
        <source>Notice</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>无法连接服务器，请稍后重试</translation>
    </message>
    <message>
        <source>exceeding the normal group size limit (500)</source>
        <translation>群组中成员数量已达到500人上限</translation>
    </message>
    <message>
        <source>exceeding internal group size limit (1000)</source>
        <translation>群组中成员数量已达到1000人上限</translation>
    </message>
    <message>
        <source>Refused by the server</source>
        <translation>服务器拒绝了此操作</translation>
    </message>
</context>
<context>
    <name>velmora::MediaPlayerService</name>
    <message>
        <source>Fail to play voice, please check the audio device or install the missing GStreamer plugin</source>
        <translation>语音播放失败，请检查音频设备或安装缺少的 GStreamer 插件</translation>
    </message>
    <message>
        <source>Fail to play voice (%1), please check the audio device or install the missing GStreamer plugin</source>
        <translation>语音播放失败（%1），请检查音频设备或安装缺少的 GStreamer 插件</translation>
    </message>
    <message>
        <source>Notice</source>
        <translation>提示</translation>
    </message>
</context>
<context>
    <name>velmora::SendFilesModel</name>
    <message>
        <source>More than %d files is not supported, please select again</source>
        <translation>不支持选择超过%1个文件，请重新选择</translation>
    </message>
    <message>
        <source>File size larger than %d is not supported, please select again</source>
        <translation>不支持大于%1的文件，请重新选择</translation>
    </message>
    <message>
        <source>Empty file is not supported , please select again</source>
        <translation>不支持空文件，请重新选择</translation>
    </message>
    <message>
        <source>Directory is not supported , please select again</source>
        <translation>不支持文件夹，请重新选择</translation>
    </message>
    <message>
        <source>[image]</source>
        <translation>[图片]</translation>
    </message>
    <message>
        <source>[video]</source>
        <translation>[视频]</translation>
    </message>
    <message>
        <source>[file]</source>
        <translation>[文件]</translation>
    </message>
    <message>
        <source>Notice</source>
        <translation>提示</translation>
    </message>
</context>
<context>
    <name>velmora::VmLogin</name>
    <message>
        <source>Notice</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>logged on another device, please login again.</source>
        <translation>当前账号已在其它电脑登录，请重新登录，若非本人操作，请注意账号安全！</translation>
    </message>
    <message>
        <source>login expired, please login again.</source>
        <translation>登录已过期，请重新登录</translation>
    </message>
</context>
<context>
    <name>velmora::WorkBenchModel</name>
    <message>
        <source>all apps</source>
        <translation>全部</translation>
    </message>
</context>
<context>
    <name>velmora::WorkbenchProxy</name>
    <message>
        <source>Velmora Workbench</source>
        <translation>哈布鲁克维尔莫拉工作台</translation>
    </message>
</context>
<context>
    <name>ContactPage</name>
    <message>
        <source>Clear all notice?</source>
        <translation>是否清空所有通知？</translation>
    </message>
    <message>
        <source>Clear chat record?</source>
        <translation>是否清空所有聊天记录？</translation>
    </message>
    <message>
        <source>Cancel top setting</source>
        <translation>取消置顶</translation>
    </message>
    <message>
        <source>Setting chat to top</source>
        <translation>聊天置顶</translation>
    </message>
    <message>
        <source>Clear notice content</source>
        <translation>清空通知内容</translation>
    </message>
    <message>
        <source>Empty chat record</source>
        <translation>清空聊天记录</translation>
    </message>
    <message>
        <source>Cancel No Distrub</source>
        <translation>取消免打扰</translation>
    </message>
    <message>
        <source>Mark No Disturb</source>
        <translation>消息免打扰</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>移除</translation>
    </message>
    <message>
        <source>Group setting</source>
        <translation>群设置</translation>
    </message>
    <message>
        <source>Network Unavailable</source>
        <translation>当前网络不可用</translation>
    </message>
    <message>
        <source>[Draft]</source>
        <translation>[草稿]</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Sure</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>The account has been cancelled</source>
        <translation>该用户已注销</translation>
    </message>
    <message>
        <source>You are removed from this group by the administrator. In order to protect the information security, the chat record will be cleared</source>
        <translation>你被管理员移出此群，为保障信息安全，已清除聊天记录</translation>
    </message>
    <message>
        <source>Open File</source>
        <translation>打开文件</translation>
    </message>
    <message>
        <source>Search contact/friend</source>
        <translation>搜索联系人/好友</translation>
    </message>
</context>
<context>
    <name>MessageNotice</name>
    <message>
        <source>Message notification</source>
        <translation>消息通知</translation>
    </message>
    <message>
        <source>New message sound notification</source>
        <translation>新消息声音通知</translation>
    </message>
</context>
<context>
    <name>WorkBenchPanel</name>
    <message>
        <source>All Application</source>
        <translation>全部应用</translation>
    </message>
    <message>
        <source>Authorize Manange</source>
        <translation>授权管理</translation>
    </message>
    <message>
        <source>No workbench projects have been added</source>
        <translation>还没有添加任何工作台项目</translation>
    </message>
    <message>
        <source>Please input application name</source>
        <translation>请输入应用名称</translation>
    </message>
    <message>
        <source>Work Bench</source>
        <translation>工作台</translation>
    </message>
    <message>
        <source>delete authorized</source>
        <translation>删除授权</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Cannot open it: no program on this computer opens this file or link</source>
        <translation>无法打开，本机没有可打开该文件或链接的程序</translation>
    </message>
</context>
</TS>
