// Connects the page to its view's web channel and gives it the channel's
// objects by name: "tirnel" in the window's pages, "dosguide" in the
// installation guide. Pages call whenTirnel(function (tirnel) { ... }) or
// whenDosguide(function (dosguide) { ... }).
(function () {
    var waiting = [];
    var objects = null;
    function whenChannel(callback) {
        if (objects)
            callback(objects);
        else
            waiting.push(callback);
    }
    function whenObject(name) {
        return function (callback) {
            whenChannel(function (found) {
                if (found[name])
                    callback(found[name]);
            });
        };
    }
    window.whenTirnel = whenObject("tirnel");
    window.whenDosguide = whenObject("dosguide");
    var script = document.createElement("script");
    script.src = "qrc:///qtwebchannel/qwebchannel.js";
    script.onload = function () {
        new QWebChannel(qt.webChannelTransport, function (channel) {
            objects = channel.objects;
            for (var name in objects)
                window[name] = objects[name];
            while (waiting.length)
                waiting.shift()(objects);
        });
    };
    document.head.appendChild(script);
})();
