// The page side of the workbench bridge. Runs after qwebchannel.js in the page's main
// world, before the page's own scripts.
(function () {
    var pendingRequest = "";
    console.log("Create web channel");

    new QWebChannel(qt.webChannelTransport, function (webChannel) {
        var channel = webChannel.objects.channel;
        channel.response.connect(function (data) {
            if (typeof window.responseFromVM === "function")
                window.responseFromVM(JSON.parse(data));
        });
        window.channel = channel;
        console.log("Web channel created");
        if (pendingRequest) {
            console.log("Send pending request");
            window.channel.request(pendingRequest);
            pendingRequest = "";
        }
    });

    console.log("Create web page object");
    window.WebPage = new (function () {
        // Before the channel is up only the last request is kept.
        this.requestToVM = function (params) {
            if (window.channel)
                window.channel.request(params);
            else
                pendingRequest = params;
        };
    })();
    console.log("Workbench javascript loaded");
})();
