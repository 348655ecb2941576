// Every text that the URL module shows scripts.

export const invalidUrl = (url) => `Invalid URL: '${url}'`;
export const invalidUrlWithBase = (url, base) => `Invalid URL: '${url}' with base '${base}'`;
export const kPairNotTwoElements =
  "Each query pair must be an iterable [name, value] tuple of two elements.";
