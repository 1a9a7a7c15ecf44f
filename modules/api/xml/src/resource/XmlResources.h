// The work resources of the four XML operations: each shares its parameter
// store with its ParamsResource and with the operations object.
#ifndef TALVEX_XML_RESOURCES_H
#define TALVEX_XML_RESOURCES_H

#include <memory>
#include <string>

#include "ParametrizedResource.h"
#include "xml/XmlOperations.h"
#include "xml/XmlParams.h"

// The parameters path of an operation. DELETE removes the record of the
// "usi" argument: without one there is nothing to remove.
template <class T>
class XmlParamsResource : public ParamsResource<T> {
public:
    using ParamsResource<T>::ParamsResource;

protected:
    // Answers with a NotFound response instead of throwing it; with a "usi" the base class does
    // the removal.
    typename ParamsResource<T>::Reply _render_DELETE(const httpserver::http_request& request) override
    {
        if (request.get_arg("usi").empty())
            return exceptions::NotFound(this->_name + " parameters", "without usi").response();
        return ParamsResource<T>::_render_DELETE(request);
    }
};

// Common base of the four resources. T selects the parameter type and with it the store; a derived
// class adds its constructor arguments and the POST handler.
template <class T>
class XmlResource : public ParametrizedResource<T> {
public:
    using Reply = typename ParametrizedResource<T>::Reply;
    using Store = xmlsec::XmlOperations::Store<T>;

    // `store` may refer into the operations object. That object is held by operations_ before the
    // body runs, so the reference stays good.
    XmlResource(std::shared_ptr<EngineHolder> holder, const std::string& name,
                std::shared_ptr<xmlsec::XmlOperations> operations, const Store& store)
        : ParametrizedResource<T>(holder, name), operations_(std::move(operations))
    {
        // Set in the body because these members belong to the base class, which an initializer
        // list here can not name; `this->` is needed as that base depends on T.
        this->_parameters = store;
        this->_paramsResource = std::make_shared<XmlParamsResource<T>>(store, holder, name);
    }

protected:
    // Shared ownership keeps the operations object alive as long as a resource can still receive
    // requests.
    std::shared_ptr<xmlsec::XmlOperations> operations_;
};

// The store handed to the base must be the one for SignParams; a store of another parameter type
// does not fit the constructor.
class SignResource : public XmlResource<xmlsec::SignParams> {
public:
    SignResource(std::shared_ptr<EngineHolder> holder, std::shared_ptr<xmlsec::XmlOperations> operations);

protected:
    Reply _render_POST(const httpserver::http_request& request) override;
};

class EncryptResource : public XmlResource<xmlsec::EncryptParams> {
public:
    EncryptResource(std::shared_ptr<EngineHolder> holder, std::shared_ptr<xmlsec::XmlOperations> operations);

protected:
    Reply _render_POST(const httpserver::http_request& request) override;
};

// Takes DecryptParameters, unlike its siblings, whose types end in Params.
class DecryptResource : public XmlResource<xmlsec::DecryptParameters> {
public:
    DecryptResource(std::shared_ptr<EngineHolder> holder, std::shared_ptr<xmlsec::XmlOperations> operations);

protected:
    Reply _render_POST(const httpserver::http_request& request) override;
};

class ValidateSignResource : public XmlResource<xmlsec::ValidateSignParams> {
public:
    ValidateSignResource(std::shared_ptr<EngineHolder> holder, std::shared_ptr<xmlsec::XmlOperations> operations);

protected:
    Reply _render_POST(const httpserver::http_request& request) override;
};

#endif
