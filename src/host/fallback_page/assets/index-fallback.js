document.documentElement.dataset.page = "fallback";
