// Connects the page to the window's web channel and gives it the object
// "tirnel". Pages call whenTirnel(function (tirnel) { ... }).
(function () {
    var waiting = [];
    window.whenTirnel = function (callback) {
        if (window.tirnel)
            callback(window.tirnel);
        else
            waiting.push(callback);
    };
    var script = document.createElement("script");
    script.src = "qrc:///qtwebchannel/qwebchannel.js";
    script.onload = function () {
        new QWebChannel(qt.webChannelTransport, function (channel) {
            window.tirnel = channel.objects.tirnel;
            while (waiting.length)
                waiting.shift()(window.tirnel);
        });
    };
    document.head.appendChild(script);
})();
